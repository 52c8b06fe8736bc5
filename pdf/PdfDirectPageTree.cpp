// The walk of a direct-access document's page tree: the pages in the order
// they are drawn, and what is wrong with the tree.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/PdfDirectAccess.h"

namespace {

// A value as the user may read it in a message: a number as it stands,
// anything else by its kind.
std::string Describe(TPDFObject* o) {
  if (auto* n = AsNumber(o)) {
    const double v = n->Value();
    if (std::isfinite(v) && v == std::nearbyint(v) && std::fabs(v) < 9.0e15)
      return std::to_string(static_cast<int64_t>(v));
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
  }
  if (!o) return "an object that cannot be read";
  if (AsStream(o)) return "a stream";
  if (AsDict(o)) return "a dictionary";
  if (AsArray(o)) return "an array";
  if (AsName(o)) return "a name";
  if (AsString(o)) return "a string";
  if (dynamic_cast<TPDFBoolean*>(o)) return "a boolean";
  return "null";
}

// What a node's Count entry says: absent, a whole number, or something else
// (a stream, a name, a number that is not whole, an object that cannot be
// read), described.
struct TCount {
  bool Present = false;
  std::optional<int64_t> Value;
  std::string Text;
};

TCount ReadCount(TPDFDictionary* node) {
  TCount c;
  if (node->IndexOfKey("Count") < 0) return c;
  c.Present = true;
  TPDFObject* o = node->GetEntry("Count", true);
  int64_t v = 0;
  if (PdfWholeNumber(o, v) && AsNumber(o)->Value() == std::nearbyint(AsNumber(o)->Value())) c.Value = v;
  c.Text = Describe(o);
  return c;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void TSmartPDFDocument::WalkPageTree() {
  if (FWalked) return;
  FWalked = true;
  if (!FPagesRootRef) return;
  // Depth first through the Kids, in order, as the pages are drawn. A kid
  // that is one of its own ancestors (a loop) is passed over; any other
  // object named again is taken again, so that a page listed twice is
  // counted (and drawn) twice. What each object is, and a node's kids, are
  // kept from its first reading: taking an object again reads nothing, and
  // the objects taken again are bounded, so that a tree of nodes naming
  // each other many times cannot make the walk run on. The objects are
  // read into pools of their own, renewed now and then, so that a large
  // tree does not pile up in memory: only numbers are kept.
  using TKids = std::vector<std::pair<int, int>>;
  struct TKnown {
    TKids Kids;
    TCount Count;
  };
  // What each object taken is (kUnknown before its first taking), by
  // number: a byte each up to the largest number the cross-reference data
  // name, a map beyond; the nodes' kids and Count.
  constexpr int8_t kUnknown = -2, kUnreadable = -1, kStranger = 0, kNode = 1, kPage = 2;
  std::vector<int8_t> kinds(static_cast<size_t>(std::min<int64_t>(FReader.LargestNumber(), 1 << 26)) + 1, kUnknown);
  std::unordered_map<int, int8_t> kindsBeyond;
  const auto kindOf = [&](int number) -> int8_t& {
    if (number >= 0 && static_cast<size_t>(number) < kinds.size()) return kinds[static_cast<size_t>(number)];
    return kindsBeyond.try_emplace(number, kUnknown).first->second;
  };
  std::unordered_map<int, TKnown> nodes;
  struct TNode {
    int Number = 0;
    const TKnown* Node = nullptr;
    size_t Next = 0;
    size_t PagesBefore = 0;
    bool First = true;  // its first walk (its Count is checked then)
  };
  std::vector<TNode> stack;
  std::unordered_map<int, int> onPath;  // the nodes on the stack, by number
  int64_t again = 0, loops = 0, strangers = 0, unreadable = 0, notReferences = 0;
  int64_t wrongInner = 0;
  std::string wrongInnerExample;
  bool tooDeep = false, budgetSpent = false, tooManyAgain = false;
  const int64_t maxAgain = std::max<int64_t>(FReader.ObjectCount(), 4096);
  std::unique_ptr<TPDFStructure> pool;
  int reads = 0;
  const auto renewPool = [&] {
    pool = std::make_unique<TPDFStructure>();
    FReader.AttachPool(*pool);
    reads = 0;
  };
  renewPool();
  // What an object of the tree is, read at its first taking.
  const auto learn = [&](int number) -> int8_t {
    int8_t& kind = kindOf(number);
    if (kind != kUnknown) return kind;
    // Pages are told from a look at their text; nodes, and objects the look
    // cannot tell, are read whole.
    const int quick = FReader.QuickObjectKind(number);
    if (quick == 2 || quick == 0) return kind = quick == 2 ? kPage : kStranger;
    if (++reads > 4096) renewPool();
    auto* d = AsDict(GetObject(number, pool.get()));
    if (!d) return kind = kUnreadable;
    const std::string type = d->TypeName();
    auto* kids = AsArray(d->GetEntry("Kids", true));
    if (type == "Page") return kind = kPage;
    if (!(type == "Pages" || (type.empty() && kids))) return kind = type.empty() && !d->GetEntry("Kids") ? kPage : kStranger;
    TKnown& node = nodes[number];
    for (int i = 0; kids && i < kids->Count(); ++i) {
      if (auto* ref = AsRef(kids->ItemAt(i))) node.Kids.emplace_back(ref->RefNumber(), ref->RefGeneration());
      else ++notReferences;
    }
    node.Count = ReadCount(d);
    return kind = kNode;
  };
  const auto take = [&](int number, int generation, bool first) {
    switch (learn(number)) {
      case kPage: FPages.emplace_back(number, generation); break;
      case kNode:
        if (stack.size() >= static_cast<size_t>(kMaxTreeDepth)) {
          tooDeep = true;
        } else {
          stack.push_back({number, &nodes[number], 0, FPages.size(), first});
          ++onPath[number];
        }
        break;
      case kStranger:
        if (first) ++strangers;
        break;
      default:
        if (first) ++unreadable;
        break;
    }
  };
  const TCount declared = ReadCount(FPagesRoot);
  // Room for the pages the tree says it holds, as far as the file can hold them.
  FPages.reserve(static_cast<size_t>(
      std::clamp<int64_t>(declared.Value.value_or(0), 0, std::min<int64_t>(FReader.ObjectCount(), 1 << 20))));
  take(FPagesRootRef->RefNumber(), FPagesRootRef->RefGeneration(), true);
  while (!stack.empty()) {
    if (!FReader.File().BudgetLeft()) {
      budgetSpent = true;
      break;
    }
    TNode& top = stack.back();
    if (top.Next >= top.Node->Kids.size()) {
      // A node's Count (the root's is told apart below) against the pages
      // it led to, on its first walk.
      const TCount& c = top.Node->Count;
      const int64_t under = static_cast<int64_t>(FPages.size() - top.PagesBefore);
      if (top.First && stack.size() > 1 && c.Present && c.Value != under) {
        if (wrongInner++ == 0)
          wrongInnerExample = "object " + std::to_string(top.Number) + " says " + c.Text + " where it leads to " +
                              Plural(under, "page", "pages");
      }
      if (--onPath[top.Number] == 0) onPath.erase(top.Number);
      stack.pop_back();
      continue;
    }
    const auto [number, generation] = top.Node->Kids[top.Next++];
    if (onPath.count(number)) {
      ++loops;
      continue;
    }
    const bool first = kindOf(number) == kUnknown;
    if (!first) {
      if (again >= maxAgain) {
        tooManyAgain = true;
        continue;
      }
      ++again;
    }
    take(number, generation, first);
  }
  const int64_t found = static_cast<int64_t>(FPages.size());
  std::vector<std::string> faults;
  if (declared.Present && !declared.Value)
    faults.push_back("its page tree's Count is " + declared.Text + ", not a page count; the tree leads to " +
                     Plural(found, "page", "pages"));
  else if (declared.Value && *declared.Value != found)
    faults.push_back("its page tree's Count is " + declared.Text + ", but the tree leads to " +
                     Plural(found, "page", "pages"));
  if (wrongInner > 0)
    faults.push_back(Plural(wrongInner, "node", "nodes") + " of its page tree count their pages wrong (" +
                     wrongInnerExample + ")");
  if (again > 0)
    faults.push_back("its page tree names " + Plural(again, "object", "objects") +
                     " again (a page listed twice is counted and drawn twice)");
  if (loops > 0)
    faults.push_back("its page tree leads back into itself " + Plural(loops, "time", "times") + " (passed over)");
  if (strangers + notReferences > 0)
    faults.push_back("its page tree holds " + Plural(strangers + notReferences, "kid", "kids") +
                     " that are neither pages nor page-tree nodes");
  if (unreadable > 0)
    faults.push_back(Plural(unreadable, "object", "objects") + " of its page tree cannot be read");
  if (tooDeep) faults.push_back("its page tree is nested more than " + std::to_string(kMaxTreeDepth) + " levels deep");
  if (tooManyAgain)
    faults.push_back("its page tree names its objects again more than " + std::to_string(maxAgain) +
                     " times (the rest passed over)");
  if (budgetSpent) faults.push_back("its page tree is too large to be read whole");
  if (FPages.empty()) faults.push_back("its page tree holds no page");
  for (const std::string& f : faults) FTreeFault += (FTreeFault.empty() ? "" : "; ") + f;
}
