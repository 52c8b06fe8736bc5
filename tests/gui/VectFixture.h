// A layer holding every object kind with every stored field set to a value
// other than its default.
#pragma once

#include "imaging/views/PxVectObjects.h"
#include "tests/gui/VectTestUtil.h"

namespace vecttest {

// Adds one object of each kind to v, in kind order from 0, and fills the record with values chosen
// to stand out. Left, Tag and the last UserData byte carry the kind, so a record that ends up
// under another object shows. Common fields are written straight into the record, while bitmaps
// and polyline points go through the core's setters. The vokBitmap and vokMemo objects are both
// given the same shared bitmap.
inline void FillEveryKind(TPxVectCore& v, TPxBitmap* shared) {
  for (uint8_t kind = 0; kind < PxVObjectKindCount; ++kind) {
    const int h = v.AddNewObject();
    v.SetObjKind(h, kind);
    // The writes below go through this reference into the stored object, so it is fetched once the
    // kind is set.
    TPxVObject& o = *v.MutableObjectRecord(h);
    o.Left = 10 + kind;
    o.Top = 20 + kind;
    // Left is at least 10, so Right is the smaller one for each kind.
    o.Right = 5;  // unordered on purpose
    o.Bottom = 90 + kind;
    o.KeepAspect = true;
    o.SoftShadow = {true, 4.25, -3, 7};
    o.Name = "obj-" + std::to_string(kind) + "-\xC3\xBC";
    o.Tag = 1000 + kind;
    o.PenColor = 0x123456 + kind;
    o.PenStyle = psDash;
    o.PenWidth = 3;
    o.BrushColor = 0x00FFFF;
    o.BrushStyle = bsSolid;
    o.Style = vosVisible | vosMovable;
    o.Transparency = 200;
    o.Highlight = kind == vokBox;
    o.UserData = {1, 2, 3, uint8_t(kind)};
    o.LabelBrushColor = 0x808080;
    o.LabelBrushStyle = bsClear;
    o.LabelPosition = 0;
    o.BeginShape = 1;
    o.EndShape = 2;
    o.ShapeWidth = 12;
    o.ShapeHeight = 24;
    o.ArcStart = 0.5;
    o.ArcEnd = 4.5;
    o.BitmapBorder = true;
    o.TextAlign = 2;
    o.TextAutoSize = true;
    o.TextEditable = false;
    o.MemoUniformFormat = false;
    o.MemoLineSpacing = 2;
    o.MemoBorderColor = 0x0000FF;
    o.MemoBorderStyle = psDot;
    o.MemoLineHeight = 18;
    o.MemoMargins[0] = 1.5;
    o.MemoMargins[1] = 2.5;
    o.MemoMargins[2] = 3.5;
    o.MemoMargins[3] = 4.5;
    o.MemoTextBrushStyle = bsClear;
    o.RulerUnit = pxuMILLIMETERS;
    o.RulerType = 1;
    o.AnglePoints[0] = {1, 2};
    o.AnglePoints[1] = {3, 4};
    o.AnglePoints[2] = {5, 6};
    if (kind == vokText || kind == vokLineLabel) {
      o.Text = "Text \xD0\x96";
      o.CurvePoints = {0, 0, 0.5, 1, 1, 0};
      o.CurveCharAngle = 450;
    }
    if (kind == vokBitmap) {
      v.SetObjBitmap(h, shared);
      o.Text = "caption";
    }
    if (kind == vokMemo) {
      o.Text = "M\xC3\xBCller\nb";
      TPxCharFormat f0, f1;
      f0.SetName("Arial");
      f0.Height = -14;
      f1 = f0;
      f1.Style = fsBold;
      f1.Color = 0xFF;
      o.MemoFormats = {f0, f1};
      // The text takes nine bytes in UTF-8 and there are nine indexes; the two bytes of ü, at 1
      // and 2, both get format 1.
      o.MemoFormatIndexes = std::vector<int32_t>{0, 1, 1, 0, 0, 0, 1, 0, 0};
      o.MemoFormats[0].RefCount = 5;
      o.MemoFormats[1].RefCount = 3;
      o.MemoHasBitmap = true;
      v.SetObjBitmap(h, shared);
    }
    if (kind == vokPolyline) {
      v.SetObjPolylinePoints(h, {{3, 4}, {30, 8}, {12, 40}});
      o.PolyClosed = true;
    }
  }
}

}  // namespace vecttest
