/* The one import of ghostty-vt.wasm: env.log. The core's diagnostics are not
 * wanted in the application, so it writes nothing. */
#include "ghostty_vt.h"

void Z_envZ_log(struct Z_env_instance_t* env, u32 ptr, u32 len) {
  (void)env;
  (void)ptr;
  (void)len;
}
