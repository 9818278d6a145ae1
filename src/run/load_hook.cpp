// The Windows loader notifies the library of process and thread attach and detach.
// The state is static and needs no set-up or release, so every notification is
// answered with success and nothing else is done. Other platforms have no such hook.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return TRUE;
}
#endif
