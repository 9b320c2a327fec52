/* A TCG plugin for qemu-user (plugin API version 1, as in QEMU 7.2) that
 * counts the guest instructions executed inside given address ranges,
 * between two marker routines of the guest program.
 *
 *   qemu-mipsel -d plugin -D LOG -plugin ./insn_count.so,ranges=FILE prog ...
 *
 * FILE holds lines "range START END" (hex, END exclusive: the code counted),
 * "start ADDR" and "stop ADDR" (the entry addresses of the marker routines).
 * Every translated block that begins inside a range adds its instruction
 * count to one counter each time it runs; each time the guest enters the stop
 * marker the plugin writes "count N" to the log, N the instructions counted
 * since the guest last entered the start marker.
 *
 * Debian ships neither the plugins nor <qemu-plugin.h>: the few declarations
 * used here are written out below, as version 1 of the interface defines them.
 */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- The plugin interface of QEMU 7.2 (version 1), the parts used ---- */
#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t; /* not read */
struct qemu_plugin_tb;

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_outs(const char* string);

PLUGIN_EXPORT int qemu_plugin_version = 1;

/* ---- The counter ---- */

#define MAX_RANGES 4096

static struct {
  uint64_t start, end;
} ranges[MAX_RANGES];
static int range_count;
static uint64_t start_marker = UINT64_MAX, stop_marker = UINT64_MAX;

static uint64_t counted;  /* instructions in the ranges so far */
static uint64_t at_start; /* counted when the start marker last ran */
static uint64_t windows;  /* stop markers seen */

static int in_ranges(uint64_t pc) {
  int lo = 0, hi = range_count;
  while (lo < hi) { /* ranges are sorted by start */
    const int mid = (lo + hi) / 2;
    if (pc < ranges[mid].start) {
      hi = mid;
    } else if (pc >= ranges[mid].end) {
      lo = mid + 1;
    } else {
      return 1;
    }
  }
  return 0;
}

static void on_start(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  at_start = counted;
}

static void on_stop(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  char line[64];
  snprintf(line, sizeof line, "count %" PRIu64 "\n", counted - at_start);
  qemu_plugin_outs(line);
  ++windows;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const uint64_t pc = qemu_plugin_tb_vaddr(tb);
  if (pc == start_marker) qemu_plugin_register_vcpu_tb_exec_cb(tb, on_start, QEMU_PLUGIN_CB_NO_REGS, NULL);
  if (pc == stop_marker) qemu_plugin_register_vcpu_tb_exec_cb(tb, on_stop, QEMU_PLUGIN_CB_NO_REGS, NULL);
  if (in_ranges(pc)) {
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &counted, qemu_plugin_tb_n_insns(tb));
  }
}

static void on_exit_guest(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  char line[64];
  snprintf(line, sizeof line, "windows %" PRIu64 "\n", windows);
  qemu_plugin_outs(line);
}

static int by_start(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  (void)info;
  const char* path = NULL;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "ranges=", 7) == 0) path = argv[i] + 7;
  }
  FILE* in = path != NULL ? fopen(path, "r") : NULL;
  if (in == NULL) {
    fprintf(stderr, "insn_count: give ranges=FILE\n");
    return -1;
  }
  char kind[16];
  uint64_t a = 0, b = 0;
  char line[128];
  while (fgets(line, sizeof line, in) != NULL) {
    const int n = sscanf(line, "%15s %" SCNx64 " %" SCNx64, kind, &a, &b);
    if (n == 3 && strcmp(kind, "range") == 0 && range_count < MAX_RANGES && a < b) {
      ranges[range_count].start = a;
      ranges[range_count].end = b;
      ++range_count;
    } else if (n >= 2 && strcmp(kind, "start") == 0) {
      start_marker = a;
    } else if (n >= 2 && strcmp(kind, "stop") == 0) {
      stop_marker = a;
    }
  }
  fclose(in);
  qsort(ranges, (size_t)range_count, sizeof ranges[0], by_start);
  if (range_count == 0 || start_marker == UINT64_MAX || stop_marker == UINT64_MAX) {
    fprintf(stderr, "insn_count: %s names no range or no marker\n", path);
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit_guest, NULL);
  return 0;
}
