// "IMAGO TEXTMEMO" clipboard blocks, as a paste would take them: the block is
// checked, its characters and foreign format records become a memo, and the
// memo is laid out and drawn onto a small page and written back to a block.
#include <cstdint>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/PxVectObjects.h"
#include "imaging/views/PxVectText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  // A copy of exactly the input's size, so reads past it are caught.
  std::vector<uint8_t> block(data, data + size);
  std::u32string text;
  std::vector<TPxCharFormat> formats;
  if (!PxParseTextMemoBlock(block.data(), block.size(), text, formats)) return 0;
  if (text.size() != formats.size() || text.empty()) __builtin_trap();
  TPxVectCore layer;
  const int h = layer.AddNewObject();
  layer.SetObjKind(h, vokMemo);
  layer.SetObjRect(h, {2, 2, 60, 60});
  TPxVObject* o = layer.MutableObjectRecord(h);
  // Equal records share an entry, as the editor keeps them.
  std::vector<int32_t> indexes;
  for (const TPxCharFormat& f : formats) {
    size_t i = 0;
    while (i < o->MemoFormats.size() && !o->MemoFormats[i].SameAs(f)) ++i;
    if (i == o->MemoFormats.size()) o->MemoFormats.push_back(f);
    indexes.push_back(static_cast<int32_t>(i));
  }
  o->Text = PxU32ToUtf8(text);
  o->MemoUniformFormat = false;
  o->MemoFormatIndexes = indexes;
  PxRecountMemoFormats(o->MemoFormats, *o->MemoFormatIndexes, static_cast<int>(text.size()));
  TPxBitmap page(64, 64, px24RGB);
  page.Fill(0xFFFFFF);
  layer.DrawObjectsToBitmap(&page, false);
  std::u32string again;
  std::vector<TPxCharFormat> back;
  const std::vector<uint8_t> out = PxMakeTextMemoBlock(text, formats);
  if (!PxParseTextMemoBlock(out.data(), out.size(), again, back) || again.size() != text.size()) __builtin_trap();
  return 0;
}
