/*
 * Finds pages by number in the page tree, makes one of them current and loads its last content
 * stream into the painter. From then on a store by the painter runs StoreContent, which writes the
 * buffer back into that stream, so FStreams, FLayer and the buffer have to change together, as
 * they do in ActivatePage. FCache holds pages already found, indexed by page number less one. The
 * size and resource methods work on the current page.
 */
#include "pdf/PdfPageTree.h"

#include <cmath>

#include "pdf/PdfImage.h"

namespace {
constexpr int kMaxTreeDepth = 64;
}

TPDFPageTree::TPDFPageTree(TPDFDictionary* root, const std::vector<std::unique_ptr<TPDFImage>>* images)
    : FRoot(root), FImages(images) {
  // The lambda holds this object's address, so the tree has to stay where it was built for as long
  // as its painter is used.
  FPainter.OnStore = [this](TPDFPainter&) { StoreContent(); };
  FPainter.SetPrecision(root ? root->Owner()->PrecisionDigits() : 4);
  if (root) {
    FPool = root->Owner();
    ActivatePage(1);
  }
}

int TPDFPageTree::PageCount() {
  int n = 0;
  // A missing root or Count gives 0, and so does a negative Count. Resizing the cache keeps the
  // entries below the new size and adds null ones for pages not looked up yet.
  if (FRoot) {
    if (auto* c = AsNumber(FRoot->GetEntry("Count", true))) n = std::max(0, c->IntValue());
  }
  FCache.resize(static_cast<size_t>(n), nullptr);
  return n;
}

// Goes through the kids in order, with c holding the pages passed so far. A subtree that ends
// before page n is skipped whole by its Count; the first one that reaches n is entered and its
// result is final. For n = 5, a Pages node of 3 makes c 3, a Page makes it 4 and the next Page is
// returned. The depth limit ends the descent in a tree that refers back to itself.
TPDFDictionary* TPDFPageTree::FindPageIn(TPDFArray* kids, int n, int& c, TPDFArray** holder, int* index, int depth) {
  if (!kids || depth > kMaxTreeDepth) return nullptr;
  for (int i = 0; i < kids->Count(); ++i) {
    auto* ref = AsRef(kids->ItemAt(i));
    if (!ref) continue;
    auto* d = AsDict(ref->Resolve());
    if (!d) continue;
    const std::string type = d->TypeName();
    if (type == "Pages") {
      int k = 0;
      if (auto* cn = AsNumber(d->GetEntry("Count", true))) k = cn->IntValue();
      if (c + k < n) {
        c += k;
        continue;
      }
      if (auto* sub = AsArray(d->GetEntry("Kids", true))) {
        FLastParent = d;
        return FindPageIn(sub, n, c, holder, index, depth + 1);
      }
    } else if (type == "Page") {
      if (c + 1 == n) {
        if (holder) *holder = kids;
        if (index) *index = i;
        return d;
      }
      ++c;
    }
  }
  return nullptr;
}

TPDFDictionary* TPDFPageTree::FindPage(int n) {
  // PageCount also sizes FCache, so entry n - 1, written below, exists once this test has passed.
  if (n < 1 || n > PageCount()) return nullptr;
  auto* kids = AsArray(FRoot->GetEntry("Kids", true));
  if (!kids) return nullptr;
  int c = 0;
  FLastParent = FRoot;
  TPDFDictionary* p = FindPageIn(kids, n, c, nullptr, nullptr, 0);
  if (p) FCache[static_cast<size_t>(n - 1)] = p;
  return p;
}

TPDFStream* TPDFPageTree::NewMarkedStream() {
  TPDFStream* s = FPool->NewStream(std::string());
  s->Dictionary()->AddEntry("LC", FPool->GetCommonName("zADO"));
  return s;
}

// A number out of range loads the current page again, or does nothing when there is none yet.
// Contents is brought to array form: a missing one becomes an array with a new stream, and a
// reference to anything but an array is wrapped in one. Contents of another kind leaves arr null,
// and the page becomes current but not editable.
void TPDFPageTree::ActivatePage(int n) {
  FWidthCached = FHeightCached = false;
  if (n < 1 || n > PageCount()) {
    n = FCurrentNumber;
    if (n == 0) return;
  }
  FEditable = false;
  TPDFDictionary* page = (static_cast<size_t>(n) <= FCache.size() && FCache[static_cast<size_t>(n - 1)])
                             ? FCache[static_cast<size_t>(n - 1)]
                             : FindPage(n);
  if (!page) return;
  FCurrentNumber = n;
  FCurrentPage = page;
  FStreams.clear();
  if (auto* annots = AsArray(page->GetEntry("Annots", true))) FAnnots.SetArray(annots);
  else FAnnots.Clear();

  TPDFObject* contents = page->GetEntry("Contents");
  TPDFArray* arr = nullptr;
  if (!contents) {
    TPDFStream* s = NewMarkedStream();
    TPDFIndRef* ref = FPool->MakeIndirect(s);
    arr = FPool->NewArray();
    page->AddEntry("Contents", arr);
    arr->Append(ref);
  } else if (auto* ref = AsRef(contents)) {
    TPDFObject* target = ref->Resolve();
    if (auto* a = AsArray(target)) {
      arr = a;
    } else {
      arr = FPool->NewArray();
      arr->Append(ref);
      page->AddEntry("Contents", arr);
    }
  } else if (auto* a = AsArray(contents)) {
    arr = a;
  }
  if (arr) {
    auto* last = AsStream(ResolveObject(arr->ItemAt(arr->Count() - 1)));
    bool needNew = !last;
    if (last && !AppendToForeignContent) {
      auto* lc = AsName(last->Dictionary()->GetEntry("LC", true));
      if (!lc || lc->Value() != "zADO") needNew = true;
    }
    if (last && !LayersCombined && last->Data().size() > MaxStreamText) needNew = true;
    if (needNew) arr->Append(FPool->MakeIndirect(NewMarkedStream()));
    // An item that doesn't resolve to a stream is replaced by an empty one, so FStreams keeps one
    // entry for each array item, in the same order.
    for (int i = 0; i < arr->Count(); ++i) {
      if (auto* s = AsStream(ResolveObject(arr->ItemAt(i)))) {
        FStreams.push_back(s);
      } else {
        TPDFStream* s2 = FPool->NewStream(std::string());
        arr->Replace(i, FPool->MakeIndirect(s2));
        FStreams.push_back(s2);
      }
    }
    FPainter.SetPrecision(FPool->PrecisionDigits());
    // Reset clears the buffer and then stores. With the handler in place, that store could empty
    // one of the new page's streams, picked by the FLayer of the page before, so the handler is
    // set aside until Reset is done.
    auto keep = std::move(FPainter.OnStore);
    FPainter.OnStore = nullptr;
    FPainter.Reset();
    FPainter.OnStore = std::move(keep);
    FPainter.SetContent(FStreams.back()->DecodedData());
    FLayer = static_cast<int>(FStreams.size());
    FEditable = true;
  }
  if (OnPageActivated) OnPageActivated(page);
}

// MediaBox can be inherited, so the search climbs from the page through its parents. Corners may
// come in either order, hence the absolute differences: [0 792 612 0] gives 612 by 792. When none
// is found, US Letter or the root's box is used and written into the page, so merely asking for a
// size can change the document.
void TPDFPageTree::PageBox(double& w, double& h) {
  TPDFDictionary* d = FCurrentPage;
  TPDFArray* box = nullptr;
  for (int depth = 0; d && depth <= kMaxTreeDepth && !box; ++depth) {
    box = AsArray(d->GetEntry("MediaBox", true));
    if (!box) d = AsDict(d->GetEntry("Parent", true));
  }
  if (box) {
    auto num = [&](int i) {
      auto* n = AsNumber(ResolveObject(box->ItemAt(i)));
      return n ? n->Value() : 0.0;
    };
    w = std::fabs(num(2) - num(0));
    h = std::fabs(num(3) - num(1));
    return;
  }
  w = 612;
  h = 792;
  if (FRoot) {
    if (auto* rb = AsArray(FRoot->GetEntry("MediaBox"))) {
      auto num = [&](int i) {
        auto* n = AsNumber(rb->ItemAt(i));
        return n ? n->Value() : 0.0;
      };
      w = std::fabs(num(2) - num(0));
      h = std::fabs(num(3) - num(1));
    }
  }
  if (FCurrentPage) {
    FCurrentPage->RemoveEntry("MediaBox");
    FCurrentPage->AddEntry("MediaBox", FPool->NewRealArray({0, 0, w, h}));
  }
}

double TPDFPageTree::PageBoxWidth() {
  if (!FWidthCached) {
    double w = 0, h = 0;
    PageBox(w, h);
    FWidth = w;
    FWidthCached = true;
  }
  return FWidth;
}

double TPDFPageTree::PageBoxHeight() {
  if (!FHeightCached) {
    double w = 0, h = 0;
    PageBox(w, h);
    FHeight = h;
    FHeightCached = true;
  }
  return FHeight;
}

void TPDFPageTree::SetBoxes(double w, double h) {
  if (!FCurrentPage) return;
  FCurrentPage->RemoveEntry("MediaBox");
  // A crop box left over from the old size would no longer match the page, so both boxes get the
  // same rectangle.
  FCurrentPage->RemoveEntry("CropBox");
  FCurrentPage->AddEntry("MediaBox", FPool->NewRealArray({0, 0, w, h}));
  FCurrentPage->AddEntry("CropBox", FPool->NewRealArray({0, 0, w, h}));
}

void TPDFPageTree::SetPageBoxWidth(double w) {
  // The other side has to be read before SetBoxes replaces the box it comes from.
  const double h = PageBoxHeight();
  FWidth = w;
  FWidthCached = true;
  SetBoxes(w, h);
}

void TPDFPageTree::SetPageBoxHeight(double h) {
  const double w = PageBoxWidth();
  FHeight = h;
  FHeightCached = true;
  SetBoxes(w, h);
}

// At either end of the document the new pages go straight into the root's Kids; elsewhere they go
// into the array that holds page position - 1, right after it. Inserting 2 pages at 3 into a
// document of 5 finds page 2, and the new ones become pages 3 and 4 of 7. Any other position
// inserts nothing, but ActivatePage still runs.
void TPDFPageTree::InsertPages(int position, int count, double width, double height) {
  if (FRoot && count > 0) {
    const int pages = PageCount();
    TPDFDictionary* parent = nullptr;
    TPDFArray* arr = nullptr;
    int index = 0;
    if (position == 1 || position == pages + 1) {
      parent = FRoot;
      arr = AsArray(FRoot->GetEntry("Kids", true));
      if (arr && position == pages + 1) index = arr->Count();
    } else if (position > 1 && position <= pages) {
      auto* kids = AsArray(FRoot->GetEntry("Kids", true));
      int c = 0, at = 0;
      TPDFArray* holder = nullptr;
      if (TPDFDictionary* prev = FindPageIn(kids, position - 1, c, &holder, &at, 0)) {
        arr = holder;
        parent = AsDict(prev->GetEntry("Parent", true));
        index = at + 1;
      }
    }
    if (arr && parent) {
      arr->Reserve(count);
      // Cached pages from the insertion point on are stale now.
      if (FCache.size() >= static_cast<size_t>(position))
        FCache.resize(static_cast<size_t>(position - 1));
      FCache.resize(static_cast<size_t>(pages + count), nullptr);
      // A node's Count covers all pages below it, so the increase is carried up through the
      // parents. FindPageIn skips subtrees by these numbers, and ActivatePage checks the new
      // position against the root's.
      TPDFDictionary* node = parent;
      for (int depth = 0; node && depth <= kMaxTreeDepth; ++depth) {
        if (auto* c = AsNumber(node->GetEntry("Count", true))) c->SetValue(c->Value() + count);
        node = AsDict(node->GetEntry("Parent", true));
      }
      FPool->Reserve(26 * count);
      for (int k = 1; k <= count; ++k) {
        TPDFDictionary* p = FPool->NewDictionary();
        FCache[static_cast<size_t>(position + k - 2)] = p;
        auto* res = AsDict(FPool->ParseObject("<< /ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ] >>"));
        p->AddEntry("Type", FPool->GetCommonName("Page"));
        if (parent->Indirect())
          p->AddEntry("Parent", FPool->NewReference(parent->ObjectNumber(), parent->Generation()));
        p->AddEntry("MediaBox", FPool->NewRealArray({0, 0, width, height}));
        p->AddEntry("CropBox", FPool->NewRealArray({0, 0, width, height}));
        p->AddEntry("Rotate", FPool->NewNumeric(0));
        p->AddEntry("Resources", res);
        arr->Insert(index++, FPool->MakeIndirect(p));
        TPDFIndRef* content = FPool->MakeIndirect(NewMarkedStream());
        TPDFArray* contents = FPool->NewArray();
        contents->Append(content);
        p->AddEntry("Contents", contents);
      }
    }
  }
  ActivatePage(position);
}

// A page without Resources of its own uses its direct parent's, so what is added there is shared
// with the sibling pages that do the same. If neither has any, or the entry isn't a dictionary, an
// empty dictionary is put in.
TPDFDictionary* TPDFPageTree::PageResources() {
  if (!FCurrentPage) return nullptr;
  TPDFDictionary* owner = FCurrentPage;
  TPDFObject* r = FCurrentPage->GetEntry("Resources");
  if (!r) {
    if (auto* parent = AsDict(FCurrentPage->GetEntry("Parent", true))) {
      if (parent->GetEntry("Resources")) {
        owner = parent;
        r = parent->GetEntry("Resources");
      }
    }
  }
  if (!r) {
    TPDFDictionary* d = FPool->NewDictionary();
    FCurrentPage->AddEntry("Resources", d);
    return d;
  }
  if (auto* d = AsDict(ResolveObject(r))) return d;
  owner->RemoveEntry("Resources");
  TPDFDictionary* d = FPool->NewDictionary();
  owner->AddEntry("Resources", d);
  return d;
}

// Makes the name point at ref's object: an equal reference is left alone, a different entry is
// replaced. The dictionary gets a reference object of its own, so ref is only read.
void TPDFPageTree::AddResource(const char* kind, const std::string& name, TPDFIndRef* ref) {
  TPDFDictionary* res = PageResources();
  if (!res || !ref) return;
  TPDFObject* e = res->GetEntry(kind);
  TPDFDictionary* dict = AsDict(ResolveObject(e));
  if (!dict) {
    if (e) res->RemoveEntry(kind);
    dict = FPool->NewDictionary();
    res->AddEntry(kind, dict);
  }
  TPDFObject* existing = dict->GetEntry(name);
  if (!existing) {
    dict->AddEntry(name, FPool->NewReference(ref->RefNumber(), ref->RefGeneration()));
    return;
  }
  auto* er = AsRef(existing);
  if (!er || er->RefNumber() != ref->RefNumber() || er->RefGeneration() != ref->RefGeneration()) {
    dict->RemoveEntry(name);
    dict->AddEntry(name, FPool->NewReference(ref->RefNumber(), ref->RefGeneration()));
  }
}

void TPDFPageTree::AddImageResource(TPDFImage& image) { AddResource("XObject", image.Name(), image.Reference()); }

void TPDFPageTree::AddFontResource(TPDFFont& font) { AddResource("Font", font.Name(), font.Reference()); }

void TPDFPageTree::StoreContent() {
  // FLayer counts from 1 and is 0 until a page's streams have been bound; a store before that has
  // nowhere to go.
  if (FLayer < 1 || FLayer > static_cast<int>(FStreams.size())) return;
  FStreams[static_cast<size_t>(FLayer - 1)]->SetData(FPainter.Buffer(), false);
}
