// The scanner source manager of this platform: one entry point shaped like
// the TWAIN source manager's, whose sources are the SANE devices. The
// acquisition engine finds it through TwainSourceManagerEntry (in place of
// loading the system's source manager library); tests may put a scripted
// source manager behind the same road.
//
// What a source does here:
// - identities come from the SANE device list (ProductName is the device
//   name, cut to 33 characters and made unique; Manufacturer the vendor,
//   ProductFamily the model);
// - capabilities map to SANE options: resolution, mode and depth (pixel
//   type, bit depth), brightness/contrast rescaled to -1000..1000, threshold
//   to 0..255, the scan area in inches or centimetres against tl/br in
//   millimetres, physical size, source (feeder, duplex); options a device
//   lacks answer TWRC_FAILURE with TWCC_CAPUNSUPPORTED, as a real source
//   would;
// - enabling starts the first page and posts MSG_XFERREADY (MSG_CLOSEDSREQ
//   when nothing can be scanned); DAT_EVENT / MSG_PROCESSEVENT hands those
//   messages out. There is no source dialog: ShowUI is taken as a request
//   the source cannot honour, and scanning goes on without one;
// - memory transfers deliver whole rows in strips; native transfers a
//   packed DIB in a movable block; after each page the feeder is asked for
//   the next one (the pending count is then unknown, 0xFFFF), and an empty
//   feeder or a flatbed ends the batch with a count of 0.
//
// Thread: the user-interface thread only.
#pragma once

#include "platform/scan/TwainTypes.h"

// The SANE-backed source manager.
TW_UINT16 SaneDSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_MEMREF data);

// The entry point the engine uses: the override when one is set, else the
// SANE-backed one.
DSMENTRYPROC TwainSourceManagerEntry();
// Puts another source manager behind the road (nullptr restores SANE's).
void SetTwainSourceManagerOverride(DSMENTRYPROC entry);
