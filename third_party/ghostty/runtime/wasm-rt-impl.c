/*
 * The runtime that modules converted by wasm2c run on (the functions declared
 * in wasm-rt.h next to this file), written for Ostrel in place of wabt's
 * wasm-rt-impl.c.
 *
 * Linear memory is guarded by pages, not by a check before every access: each
 * memory reserves 8 GiB of address space with no access and no commitment
 * (PROT_NONE, MAP_NORESERVE) and grows by making more of it readable and
 * writable, so every 32-bit address plus a 32-bit offset lands inside its own
 * reservation and the base never moves. An access beyond the memory's size
 * faults, and one SIGSEGV handler turns that fault into a trap, but only when
 *   - it is a real fault raised by the processor (si_code > 0), not a signal
 *     somebody sent,
 *   - the faulting thread is inside a call into a module (its call-stack depth
 *     count is above zero), and
 *   - the address lies inside a live reservation.
 * Every other SIGSEGV goes to the handler that was installed before ours, or
 * ends the process with the default action, so crashes elsewhere in the
 * application still crash. wasm_rt_check_signal_handler() puts ours back on
 * top whenever something replaced it, and chains to the newcomer.
 *
 * Trap state (the jump target, the call-stack depth, a thrown exception) is
 * per thread, so several threads can each run their own instances. Freeing a
 * memory releases its whole reservation. A reservation that cannot be made
 * traps (WASM_RT_TRAP_EXHAUSTION), so instantiating fails instead of aborting.
 */
#define _GNU_SOURCE
#include "wasm-rt-impl.h"

#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define PAGE_SIZE 65536u
#define MAX_EXCEPTION_SIZE PAGE_SIZE
/* memory->size is 32 bits wide: 65536 pages would wrap it to 0. */
#define MAX_PAGES 65535u
/* Live reservations at once (8 GiB each: far more than the address space holds
 * beside everything else). */
#define MAX_RESERVATIONS 8192

/* ---- per-thread trap state ---------------------------------------------- */

__thread uint32_t wasm_rt_call_stack_depth;
__thread uint32_t wasm_rt_saved_call_stack_depth;
__thread sigjmp_buf wasm_rt_jmp_buf;

static __thread WASM_RT_UNWIND_TARGET* g_unwind_target;
static __thread uint32_t g_active_exception_tag;
static __thread uint32_t g_active_exception_size;
static __thread uint8_t* g_active_exception;
/* Set while a foreign fault is handed on, so that a handler that hands it
 * back to us does not loop. */
static __thread bool g_passing_on;

/* ---- reservations --------------------------------------------------------- */

static _Atomic(uintptr_t) g_reservations[MAX_RESERVATIONS];

static bool reservation_add(void* base) {
  for (int i = 0; i < MAX_RESERVATIONS; ++i) {
    uintptr_t expected = 0;
    if (atomic_compare_exchange_strong(&g_reservations[i], &expected,
                                       (uintptr_t)base))
      return true;
  }
  return false;
}

static void reservation_remove(void* base) {
  for (int i = 0; i < MAX_RESERVATIONS; ++i) {
    uintptr_t expected = (uintptr_t)base;
    if (atomic_compare_exchange_strong(&g_reservations[i], &expected, 0))
      return;
  }
}

static bool in_reservation(const void* address) {
  const uintptr_t a = (uintptr_t)address;
  for (int i = 0; i < MAX_RESERVATIONS; ++i) {
    const uintptr_t base = atomic_load_explicit(&g_reservations[i],
                                                memory_order_acquire);
    if (base != 0 && a >= base && a - base < WASM_RT_MEMORY_RESERVATION)
      return true;
  }
  return false;
}

/* ---- the fault handler ---------------------------------------------------- */

static pthread_mutex_t g_handler_lock = PTHREAD_MUTEX_INITIALIZER;
static struct sigaction g_previous; /* the handler foreign faults go to */
static atomic_bool g_installed;

static void default_action(int sig, const siginfo_t* info) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, NULL);
  /* A real fault faults again when the handler returns and then takes the
   * default action; a sent signal has to be sent again (it stays pending
   * until the handler returns). */
  if (info->si_code <= 0)
    raise(sig);
}

static void pass_on(int sig, siginfo_t* info, void* context) {
  if (g_passing_on) {
    default_action(sig, info);
    return;
  }
  const struct sigaction previous = g_previous;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      g_passing_on = true;
      previous.sa_sigaction(sig, info, context);
      g_passing_on = false;
      return;
    }
  } else if (previous.sa_handler == SIG_IGN) {
    if (info->si_code <= 0)
      return; /* a sent signal the application chose to ignore */
  } else if (previous.sa_handler != SIG_DFL) {
    g_passing_on = true;
    previous.sa_handler(sig);
    g_passing_on = false;
    return;
  }
  default_action(sig, info);
}

static void on_fault(int sig, siginfo_t* info, void* context) {
  if (info->si_code > 0 && wasm_rt_call_stack_depth > 0 &&
      in_reservation(info->si_addr)) {
    /* The jump leaves the handler without returning: unblock the signal, as
     * the try point did not save the mask. */
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  }
  pass_on(sig, info, context);
}

static bool handler_on_top(void) {
  struct sigaction current;
  if (sigaction(SIGSEGV, NULL, &current) != 0)
    return true; /* nothing to be done about it */
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_fault;
}

static void install_handler(void) {
  pthread_mutex_lock(&g_handler_lock);
  struct sigaction current;
  if (sigaction(SIGSEGV, NULL, &current) == 0 &&
      !((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_fault)) {
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = on_fault;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    g_previous = current;
    sigaction(SIGSEGV, &ours, NULL);
  }
  atomic_store(&g_installed, true);
  pthread_mutex_unlock(&g_handler_lock);
}

void wasm_rt_check_signal_handler(void) {
  if (!atomic_load_explicit(&g_installed, memory_order_relaxed) ||
      !handler_on_top())
    install_handler();
}

/* ---- runtime -------------------------------------------------------------- */

typedef struct FuncType {
  wasm_rt_type_t* params;
  wasm_rt_type_t* results;
  uint32_t param_count;
  uint32_t result_count;
} FuncType;

static pthread_mutex_t g_types_lock = PTHREAD_MUTEX_INITIALIZER;
static FuncType* g_func_types;
static uint32_t g_func_type_count;

void wasm_rt_init(void) {
  install_handler();
}

bool wasm_rt_is_initialized(void) {
  return atomic_load(&g_installed);
}

void wasm_rt_free(void) {
  pthread_mutex_lock(&g_types_lock);
  for (uint32_t i = 0; i < g_func_type_count; ++i) {
    free(g_func_types[i].params);
    free(g_func_types[i].results);
  }
  free(g_func_types);
  g_func_types = NULL;
  g_func_type_count = 0;
  pthread_mutex_unlock(&g_types_lock);
}

void wasm_rt_trap(wasm_rt_trap_t code) {
  wasm_rt_call_stack_depth = wasm_rt_saved_call_stack_depth;
  WASM_RT_LONGJMP(wasm_rt_jmp_buf, code);
}

static bool func_types_are_equal(const FuncType* a, const FuncType* b) {
  if (a->param_count != b->param_count || a->result_count != b->result_count)
    return false;
  for (uint32_t i = 0; i < a->param_count; ++i)
    if (a->params[i] != b->params[i])
      return false;
  for (uint32_t i = 0; i < a->result_count; ++i)
    if (a->results[i] != b->results[i])
      return false;
  return true;
}

uint32_t wasm_rt_register_func_type(uint32_t param_count,
                                    uint32_t result_count,
                                    ...) {
  FuncType type;
  type.param_count = param_count;
  type.result_count = result_count;
  type.params = malloc((param_count ? param_count : 1) * sizeof(wasm_rt_type_t));
  type.results = malloc((result_count ? result_count : 1) * sizeof(wasm_rt_type_t));
  if (!type.params || !type.results)
    abort(); /* at module initialisation, before any instance exists */
  va_list args;
  va_start(args, result_count);
  for (uint32_t i = 0; i < param_count; ++i)
    type.params[i] = va_arg(args, wasm_rt_type_t);
  for (uint32_t i = 0; i < result_count; ++i)
    type.results[i] = va_arg(args, wasm_rt_type_t);
  va_end(args);

  pthread_mutex_lock(&g_types_lock);
  for (uint32_t i = 0; i < g_func_type_count; ++i) {
    if (func_types_are_equal(&g_func_types[i], &type)) {
      pthread_mutex_unlock(&g_types_lock);
      free(type.params);
      free(type.results);
      return i + 1;
    }
  }
  FuncType* grown = realloc(g_func_types, (g_func_type_count + 1) * sizeof(FuncType));
  if (!grown)
    abort();
  g_func_types = grown;
  g_func_types[g_func_type_count] = type;
  const uint32_t index = ++g_func_type_count;
  pthread_mutex_unlock(&g_types_lock);
  return index;
}

uint32_t wasm_rt_register_tag(uint32_t size) {
  static atomic_uint s_tag_count;
  if (size > MAX_EXCEPTION_SIZE)
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  return atomic_fetch_add(&s_tag_count, 1);
}

void wasm_rt_load_exception(uint32_t tag, uint32_t size, const void* values) {
  if (size > MAX_EXCEPTION_SIZE)
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  if (!g_active_exception) {
    g_active_exception = malloc(MAX_EXCEPTION_SIZE);
    if (!g_active_exception)
      wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  }
  g_active_exception_tag = tag;
  g_active_exception_size = size;
  if (size)
    memcpy(g_active_exception, values, size);
}

WASM_RT_NO_RETURN void wasm_rt_throw(void) {
  WASM_RT_LONGJMP(*g_unwind_target, WASM_RT_TRAP_UNCAUGHT_EXCEPTION);
}

WASM_RT_UNWIND_TARGET* wasm_rt_get_unwind_target(void) {
  return g_unwind_target;
}

void wasm_rt_set_unwind_target(WASM_RT_UNWIND_TARGET* target) {
  g_unwind_target = target;
}

uint32_t wasm_rt_exception_tag(void) {
  return g_active_exception_tag;
}

uint32_t wasm_rt_exception_size(void) {
  return g_active_exception_size;
}

void* wasm_rt_exception(void) {
  return g_active_exception;
}

/* ---- linear memory -------------------------------------------------------- */

void wasm_rt_allocate_memory(wasm_rt_memory_t* memory,
                             uint32_t initial_pages,
                             uint32_t max_pages) {
  memory->data = NULL;
  memory->pages = 0;
  memory->size = 0;
  memory->max_pages = max_pages < MAX_PAGES ? max_pages : MAX_PAGES;
  if (initial_pages > memory->max_pages)
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  void* base = mmap(NULL, WASM_RT_MEMORY_RESERVATION, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED)
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  const size_t bytes = (size_t)initial_pages * PAGE_SIZE;
  if ((bytes && mprotect(base, bytes, PROT_READ | PROT_WRITE) != 0) ||
      !reservation_add(base)) {
    munmap(base, WASM_RT_MEMORY_RESERVATION);
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  }
  memory->data = base;
  memory->pages = initial_pages;
  memory->size = (uint32_t)bytes;
}

uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t delta) {
  const uint32_t old_pages = memory->pages;
  const uint64_t new_pages = (uint64_t)old_pages + delta;
  if (delta == 0)
    return old_pages;
  if (new_pages > memory->max_pages)
    return (uint32_t)-1;
  /* Fresh pages of an anonymous mapping read as zero. */
  if (mprotect(memory->data + (size_t)old_pages * PAGE_SIZE,
               (size_t)delta * PAGE_SIZE, PROT_READ | PROT_WRITE) != 0)
    return (uint32_t)-1;
  memory->pages = (uint32_t)new_pages;
  memory->size = (uint32_t)(new_pages * PAGE_SIZE);
  return old_pages;
}

void wasm_rt_free_memory(wasm_rt_memory_t* memory) {
  if (!memory->data)
    return;
  reservation_remove(memory->data);
  munmap(memory->data, WASM_RT_MEMORY_RESERVATION);
  memory->data = NULL;
  memory->size = 0;
  memory->pages = 0;
}

/* ---- tables --------------------------------------------------------------- */

#define DEFINE_TABLE_OPS(type)                                               \
  void wasm_rt_allocate_##type##_table(wasm_rt_##type##_table_t* table,      \
                                       uint32_t elements,                    \
                                       uint32_t max_elements) {              \
    table->size = elements;                                                  \
    table->max_size = max_elements;                                          \
    table->data = calloc(elements ? elements : 1, sizeof(wasm_rt_##type##_t)); \
    if (!table->data)                                                        \
      wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);                                 \
  }                                                                          \
  void wasm_rt_free_##type##_table(wasm_rt_##type##_table_t* table) {        \
    free(table->data);                                                       \
    table->data = NULL;                                                      \
    table->size = 0;                                                         \
  }                                                                          \
  uint32_t wasm_rt_grow_##type##_table(wasm_rt_##type##_table_t* table,      \
                                       uint32_t delta,                       \
                                       wasm_rt_##type##_t init) {            \
    const uint32_t old_elems = table->size;                                  \
    const uint64_t new_elems = (uint64_t)table->size + delta;                \
    if (delta == 0)                                                          \
      return old_elems;                                                      \
    if (new_elems > table->max_size)                                         \
      return (uint32_t)-1;                                                   \
    void* grown = realloc(table->data, new_elems * sizeof(wasm_rt_##type##_t)); \
    if (!grown)                                                              \
      return (uint32_t)-1;                                                   \
    table->data = grown;                                                     \
    table->size = (uint32_t)new_elems;                                       \
    for (uint32_t i = old_elems; i < new_elems; i++)                         \
      table->data[i] = init;                                                 \
    return old_elems;                                                        \
  }

DEFINE_TABLE_OPS(funcref)
DEFINE_TABLE_OPS(externref)

const char* wasm_rt_strerror(wasm_rt_trap_t trap) {
  switch (trap) {
    case WASM_RT_TRAP_NONE:
      return "No error";
    case WASM_RT_TRAP_OOB:
      return "Out-of-bounds access in linear memory or a table";
    case WASM_RT_TRAP_INT_OVERFLOW:
      return "Integer overflow on divide or truncation";
    case WASM_RT_TRAP_DIV_BY_ZERO:
      return "Integer divide by zero";
    case WASM_RT_TRAP_INVALID_CONVERSION:
      return "Conversion from NaN to integer";
    case WASM_RT_TRAP_UNREACHABLE:
      return "Unreachable instruction executed";
    case WASM_RT_TRAP_CALL_INDIRECT:
      return "Invalid call_indirect";
    case WASM_RT_TRAP_UNCAUGHT_EXCEPTION:
      return "Uncaught exception";
    case WASM_RT_TRAP_EXHAUSTION:
      return "Call stack or memory exhausted";
  }
  return "invalid trap code";
}
