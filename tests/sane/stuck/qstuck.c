/* A SANE backend of the tests' own: one scanner, "qstuck:0", that starts a
   100 x 100 gray page, hands out its first ten rows and then stops answering:
   the next read never returns, whatever is cancelled meanwhile. SANE's
   frontend-tester always comes back from its reads; this one shows what a
   device that hangs does to the program that scans from it. Loaded by SANE's
   dll backend as libsane-qstuck.so.1 from LD_LIBRARY_PATH. */
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <string.h>
#include <unistd.h>

static const SANE_Device kDevice = {"0", "Quillet", "Stuck scanner", "flatbed scanner"};
static const SANE_Device* kDevices[] = {&kDevice, 0};
static SANE_Option_Descriptor kCount = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                                        SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word), SANE_CAP_SOFT_DETECT,
                                        SANE_CONSTRAINT_NONE, {0}};
static int gHandle;
static int gSent;

SANE_Status sane_qstuck_init(SANE_Int* version, SANE_Auth_Callback auth) {
  (void)auth;
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

void sane_qstuck_exit(void) {}

SANE_Status sane_qstuck_get_devices(const SANE_Device*** list, SANE_Bool local) {
  (void)local;
  *list = kDevices;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_qstuck_open(SANE_String_Const name, SANE_Handle* handle) {
  if (name[0] && strcmp(name, "0") != 0) return SANE_STATUS_INVAL;
  *handle = &gHandle;
  return SANE_STATUS_GOOD;
}

void sane_qstuck_close(SANE_Handle handle) { (void)handle; }

const SANE_Option_Descriptor* sane_qstuck_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
  (void)handle;
  return option == 0 ? &kCount : 0;
}

SANE_Status sane_qstuck_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                       SANE_Int* info) {
  (void)handle;
  (void)info;
  if (option != 0 || action != SANE_ACTION_GET_VALUE) return SANE_STATUS_INVAL;
  *(SANE_Word*)value = 1;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_qstuck_get_parameters(SANE_Handle handle, SANE_Parameters* p) {
  (void)handle;
  p->format = SANE_FRAME_GRAY;
  p->last_frame = SANE_TRUE;
  p->bytes_per_line = 100;
  p->pixels_per_line = 100;
  p->lines = 100;
  p->depth = 8;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_qstuck_start(SANE_Handle handle) {
  (void)handle;
  gSent = 0;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_qstuck_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max, SANE_Int* length) {
  (void)handle;
  if (gSent == 0 && max >= 1000) {
    memset(data, 128, 1000);
    *length = 1000;
    gSent = 1;
    return SANE_STATUS_GOOD;
  }
  for (;;) pause();
}

void sane_qstuck_cancel(SANE_Handle handle) { (void)handle; }

SANE_Status sane_qstuck_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking) {
  (void)handle;
  return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_qstuck_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  (void)handle;
  (void)fd;
  return SANE_STATUS_UNSUPPORTED;
}
