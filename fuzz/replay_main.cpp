// Runs a fuzz target over saved inputs, for builds without libFuzzer (g++, or clang
// without its runtime): each argument is a file or a folder of files. Exits non-zero
// when an input cannot be read; a failed check aborts, as under libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool read_whole(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes->clear();
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool replay(const std::string& path, int* count) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    std::fprintf(stderr, "replay: cannot find %s\n", path.c_str());
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    DIR* folder = opendir(path.c_str());
    if (!folder) return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(folder);
    bool ok = true;
    for (const std::string& name : names) ok = replay(path + "/" + name, count) && ok;
    return ok;
  }
  std::vector<std::uint8_t> bytes;
  if (!read_whole(path, &bytes)) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ++*count;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  bool ok = true;
  for (int n = 1; n < argc; ++n) ok = replay(argv[n], &count) && ok;
  std::printf("replay: %d inputs, %s\n", count, ok ? "all passed" : "some unreadable");
  return ok ? 0 : 1;
}
