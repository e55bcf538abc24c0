// The other machines' programs, for the program tests: each other Linux
// machine's nolibc programs under qemu-user, and the WASI modules under
// Node.js.

#include <tuple>

#include "machines.h"
#include "programs.h"

std::vector<Program> programs() {
  std::vector<Program> v;
  for (const Machine &m : machines) {
    if (*m.runner != '\0') {
      add_linux_nolibc_programs(v, m);
    }
  }
#ifdef BBSAD_WASI_DIR
  // Under a host that hands the module its arguments and environment.
  for (const auto &[name, file, utf8] :
       {std::tuple{"wasi_bbsad", "bbsad.wasm", false},
        std::tuple{"wasi_utf8", "bbsad-utf8.wasm", true}}) {
    v.push_back({name,
                 {NODE_PATH, "--no-warnings", WASI_RUN_PATH,
                  std::string(BBSAD_WASI_DIR) + "/" + file},
                 nolibc_write_error,
                 utf8,
                 false});
  }
#endif
  return v;
}
