/* Profile trainer for the converted VT core. Linked against the instrumented
 * build, it feeds one terminal a deterministic stream of the kinds of output
 * the application shows (prose, 16-colour, 256-colour and truecolour SGR,
 * full-screen redraws with scroll regions and synchronized updates, box
 * drawing, some wide characters) and reads the render state back now and then
 * as a frame would. The profile it leaves steers the optimised build.
 *
 *   ghostty_trainer [megabytes]
 */
#include "ghostty_vt.h"
#include "wasm-rt-impl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { columns = 120, rows = 40, chunk = 65536 };

static uint32_t seed = 0x2545F491u;
static uint32_t next(void) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return seed;
}

static char* buffer;
static size_t used, capacity;

static void put(const char* s, size_t n) {
  if (used + n > capacity) {
    capacity = (used + n) * 2;
    buffer = realloc(buffer, capacity);
    if (!buffer)
      exit(1);
  }
  memcpy(buffer + used, s, n);
  used += n;
}
static void puts_(const char* s) { put(s, strlen(s)); }
static void printf_(const char* format, unsigned a, unsigned b, unsigned c) {
  char text[64];
  const int n = snprintf(text, sizeof text, format, a, b, c);
  put(text, (size_t)n);
}

static const char* const vocabulary[] = {
    "build", "linking", "warning:", "unused", "variable", "in", "function",
    "the", "compiler", "finished", "tests", "passed", "0x7ffd", "=>", "(",
    ")", "error[E0308]:", "mismatched", "types", "expected", "found", "--",
    "Reading", "file", "lines", "1-200", "Edit", "applied", "diff", "+42",
    "-17", "OK"};
static const char* word(void) {
  return vocabulary[next() % (sizeof vocabulary / sizeof vocabulary[0])];
}

static void prose(int lines) {
  for (int l = 0; l < lines; ++l) {
    int column = 0;
    while (column < 70 + (int)(next() % 50)) {
      const char* w = word();
      puts_(w);
      puts_(" ");
      column += (int)strlen(w) + 1;
    }
    puts_("\r\n");
  }
}

static void colours(int lines) {
  for (int l = 0; l < lines; ++l) {
    for (int span = 0; span < 8; ++span) {
      switch (next() % 4) {
        case 0: printf_("\x1b[%u;%um", 30 + next() % 8, next() % 2 ? 1 : 22, 0); break;
        case 1: printf_("\x1b[%um", 90 + next() % 8, 0, 0); break;
        case 2: printf_("\x1b[38;5;%um", 16 + (next() % 24) * 9, 0, 0); break;
        default: {
          /* A theme's worth of colours, as programs use them: a page with
           * thousands of distinct styles is not what to train on (the core
           * slows down on those by orders of magnitude). */
          const unsigned c = next() % 12;
          printf_("\x1b[38;2;%u;%u;%um", 40 + c * 17, 200 - c * 13, 90 + c * 11);
          if (next() % 3 == 0)
            printf_("\x1b[48;2;%u;%u;%um", 20 + c, 24 + c, 30 + c);
          break;
        }
      }
      puts_(word());
      puts_(" ");
    }
    puts_("\x1b[0m\r\n");
  }
}

static void boxes(int count) {
  for (int b = 0; b < count; ++b) {
    puts_("\xe2\x94\x8c");
    for (int i = 0; i < 60; ++i) puts_("\xe2\x94\x80");
    puts_("\xe2\x94\x90\r\n\xe2\x94\x82 ");
    puts_(word());
    puts_(" \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x99\x82 ");
    puts_(word());
    puts_("\x1b[62G\xe2\x94\x82\r\n\xe2\x94\x94");
    for (int i = 0; i < 60; ++i) puts_("\xe2\x94\x80");
    puts_("\xe2\x94\x98\r\n");
  }
}

static void screens(int frames) {
  puts_("\x1b[?1049h\x1b[H\x1b[2J");
  for (int f = 0; f < frames; ++f) {
    puts_("\x1b[?2026h\x1b[?25l");
    const unsigned top = 3 + next() % 10;
    printf_("\x1b[%u;%ur", top, rows - 2, 0);
    printf_("\x1b[%u;1H", rows - 2, 0, 0);
    for (int l = 0; l < 3; ++l) {
      puts_("\n\r\x1b[K");
      puts_(word());
      puts_(" ");
      puts_(word());
    }
    puts_("\x1b[r");
    for (unsigned row = 1; row < top; ++row) {
      printf_("\x1b[%u;1H\x1b[2K\x1b[0;1;48;5;%um", row, 232 + next() % 24, 0);
      puts_(word());
      printf_("\x1b[%uG\x1b[0;38;5;%um", 40 + next() % 40, next() % 256, 0);
      puts_(word());
    }
    printf_("\x1b[%u;1H\x1b[0;7m", rows, 0, 0);
    puts_(" status ");
    puts_(word());
    puts_("\x1b[0m\x1b[K\x1b[?25h\x1b[?2026l");
  }
  puts_("\x1b[?1049l");
}

int main(int argc, char** argv) {
  const size_t target = (size_t)(argc > 1 ? atoi(argv[1]) : 8) << 20;
  while (used < target) {
    prose(40);
    colours(30);
    boxes(3);
    screens(20);
  }

  wasm_rt_init();
  Z_ghostty_vt_init_module();
  static Z_ghostty_vt_instance_t vm;
  if (wasm_rt_impl_try() != 0) {
    fprintf(stderr, "ghostty_trainer: the core trapped\n");
    return 1;
  }
  Z_ghostty_vt_instantiate(&vm, NULL);
  uint32_t config_values[20] = {1u << 22, 0x0B0C10, 0x0B0C11, 0x0B0C10};
  for (uint32_t i = 0; i < 16; ++i)
    config_values[4 + i] = 0x0B0C00 + i;
  const uint32_t config = Z_ghostty_vtZ_ghostty_wasm_alloc_u8_array(&vm, sizeof config_values);
  memcpy(vm.w2c_memory.data + config, config_values, sizeof config_values);
  const uint32_t terminal = Z_ghostty_vtZ_ghostty_terminal_new_with_config(&vm, columns, rows, config);
  const uint32_t input = Z_ghostty_vtZ_ghostty_wasm_alloc_u8_array(&vm, chunk);
  const uint32_t viewport = Z_ghostty_vtZ_ghostty_wasm_alloc_u8_array(&vm, columns * rows * 16);
  const uint32_t line = Z_ghostty_vtZ_ghostty_wasm_alloc_u8_array(&vm, columns * 16);
  if (!terminal || !input || !viewport || !line) {
    fprintf(stderr, "ghostty_trainer: the core did not start\n");
    return 1;
  }
  size_t fed = 0;
  int frame = 0;
  while (fed < used) {
    const uint32_t n = (uint32_t)(used - fed < chunk ? used - fed : chunk);
    memcpy(vm.w2c_memory.data + input, buffer + fed, n);
    Z_ghostty_vtZ_ghostty_terminal_write(&vm, terminal, input, n);
    fed += n;
    /* A frame every few chunks, as the view asks at most once per display
     * frame. */
    if (++frame % 4 == 0) {
      Z_ghostty_vtZ_ghostty_render_state_update(&vm, terminal);
      Z_ghostty_vtZ_ghostty_render_state_get_viewport(&vm, terminal, viewport, columns * rows);
      Z_ghostty_vtZ_ghostty_render_state_mark_clean(&vm, terminal);
      const uint32_t history = Z_ghostty_vtZ_ghostty_terminal_get_scrollback_length(&vm, terminal);
      if (history > 0)
        Z_ghostty_vtZ_ghostty_terminal_get_scrollback_line(&vm, terminal, history - 1, line, columns);
    }
  }
  Z_ghostty_vtZ_ghostty_terminal_resize(&vm, terminal, 98, 36);
  Z_ghostty_vtZ_ghostty_terminal_free(&vm, terminal);
  Z_ghostty_vt_free(&vm);
  printf("ghostty_trainer: fed %zu bytes\n", used);
  return 0;
}
