// Opens the input as a PDF file through the direct-access reader (with no
// password and with one), then asks for the page count, walks pages in
// order and out of order and asks for their sizes. Each run must end
// quickly whatever the cross-reference data, object streams, page tree or
// encryption dictionary hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/PdfFacade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = -1;
  if (fd < 0) fd = ::memfd_create("fuzz_pdfdirect", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string name = "/proc/self/fd/" + std::to_string(fd);

  TrEVEDododOVE pdf;
  for (int pass = 0; pass < 2; ++pass) {
    const TDAHandle h = pass == 0 ? pdf.DAOpenFile(name) : pdf.DAOpenFile(name, std::string("user"));
    if (!h) continue;
    const int count = pdf.DAGetPageCount(h);
    if (count < 0) std::abort();
    for (int p = 1; p <= count && p <= 40; ++p) {
      const TDAPageRef ref = pdf.DAFindPage(h, p);
      (void)pdf.DAGetPageWidth(h, ref);
      (void)pdf.DAGetPageHeight(h, ref);
    }
    (void)pdf.DAGetPageWidth(h, pdf.DAFindPage(h, count));
    (void)pdf.DAFindPage(h, count + 1);
    (void)pdf.DAGetPageWidth(h, 12345);
    if (pdf.DACloseFile(h) != 1 || pdf.DACloseFile(h) != 0) std::abort();
  }
  return 0;
}
