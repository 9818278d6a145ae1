# Sourced by the scripts that build in a folder of their own: fresh_build_folder FOLDER
# makes FOLDER fit for a build of this source tree. A folder configured from another
# tree (this one copied or moved with its build folders) is removed, since CMake refuses
# a cache made for other sources; in a folder of this tree, the packages and CPack's
# staging of an earlier run are removed, so that nothing stale goes into a package.
fresh_build_folder() {
  local folder=$1 home here
  [ -d "$folder" ] || return 0
  if [ -f "$folder/CMakeCache.txt" ]; then
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$folder/CMakeCache.txt")
    here=$(pwd -P)
    if [ -z "$home" ] || [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$here" ]; then
      echo "$folder was configured for the sources in ${home:-an unknown folder}, not $here: building it afresh" >&2
      rm -rf "$folder"
      return 0
    fi
  fi
  rm -rf "$folder/_CPack_Packages"
  rm -f "$folder"/*.deb
}
