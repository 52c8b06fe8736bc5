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
//   packed DIB in a movable block; after each page of a feeder the pending
//   count is unknown (0xFFFF) and the next sheet is fed when its page is
//   asked for (image information or a transfer), which fails when the
//   feeder is empty and ends the batch; a flatbed ends it with a count of 0;
// - SaneDSM_RequestCancel is the Cancel of the source's progress indicator:
//   the transfer running ends with TWRC_CANCEL and no sheet is fed after it.
//
// Threads: any; every call runs on the scanner thread (ScanThread.h), where
// the source manager keeps its state. A call made while that thread is held
// by a device that does not answer fails.
#pragma once

#include <string>

#include "platform/scan/TwainTypes.h"

// The SANE-backed source manager.
TW_UINT16 SaneDSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_MEMREF data);

// Asks the transfer running now (on any thread) to end as cancelled.
// Thread-safe; cleared when a source is next enabled.
void SaneDSM_RequestCancel();

// Why the page last asked of a SANE source did not come, as the end of a
// sentence about the scanner ("it has no document to scan (its feeder is
// empty)", "it ended the page before sending any of it", ...); "" when it
// came. Cleared when a source is opened and when it is enabled.
// Thread-safe.
std::string SaneDSM_LastProblem();

// The entry point the engine uses: the override when one is set, else the
// SANE-backed one.
DSMENTRYPROC TwainSourceManagerEntry();
// Puts another source manager behind the road (nullptr restores SANE's).
void SetTwainSourceManagerOverride(DSMENTRYPROC entry);
