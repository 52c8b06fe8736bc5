// The annotation tools of the main window: the colour table and style texts
// of the annotation fonts, the modes the tool buttons put the page view in,
// recolouring and refonting selected objects (edits counted, settings
// stored), the text angle and Delete in the page view.
#include <gtest/gtest.h>

#include <QAction>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "imaging/formats/PxFormatsModule.h"
#include "platform/gui/Controls.h"
#include "tests/app/AppTestEnv.h"

namespace {

// A form whose page view holds a 200 x 100 page.
struct TPageForm {
  TPageForm() {
    form.ImagoVect1->GetImageBitmap()->Allocate(200, 100, px24RGB);
    form.ImagoVect1->Update();
    form.UpdateControls();
  }
  int AddBox(int x) {
    const int h = form.ImagoVect1->AddNewObject();
    form.ImagoVect1->SetObjKind(h, vokBox);
    form.ImagoVect1->SetObjRect(h, TRect{x, 10, x + 20, 30});
    return h;
  }
  TForm1 form;
};

}  // namespace

TEST(AnnotationTools, ColourTableAndStyleTexts) {
  const struct {
    int index;
    TColor colour;
  } colours[] = {{0, 0x000000}, {1, 0x008000}, {3, 0x800000}, {8, 0x0000FF}, {10, 0x00FFFF}, {14, 0xFFFFFF}};
  for (const auto& c : colours) {
    EXPECT_EQ(AnnotFontColor(c.index), c.colour) << c.index;
    EXPECT_EQ(AnnotFontColorIndex(c.colour), c.index) << c.index;
  }
  EXPECT_EQ(AnnotFontColorIndex(0x000080), -1);  // maroon: not in the table
  const struct {
    const char* text;
    uint8_t styles;
  } styles[] = {{"0000", 0},
                {"1010", fsBold | fsUnderline},
                {"0101", fsItalic | fsStrikeOut},
                {"1111", fsBold | fsItalic | fsUnderline | fsStrikeOut},
                {"", 0},
                {"1", fsBold}};
  for (const auto& s : styles) EXPECT_EQ(FontStylesFromText(s.text), s.styles) << s.text;
  EXPECT_EQ(FontStyleText(fsBold | fsUnderline), "1010");
  EXPECT_EQ(FontStyleText(0), "0000");
}

TEST(AnnotationTools, ButtonsSetTheModes) {
  TAppTestEnv env;
  TBoxes boxes;
  TPageForm p;
  TForm1& form = p.form;
  TImagoVect* v = form.ImagoVect1;
  for (const char* b : {"NormalButton", "MoveButton", "ZoomButton", "HightlightButton", "WhiteOutbutton", "MemoButton"})
    ASSERT_TRUE(form.Button(b)->isEnabled()) << b;
  const struct {
    const char* button;
    uint16_t objects;
    TPxMouseInteract mouse;  // 0xFFFF: not looked at
    int cursor;
  } modes[] = {
      {"MoveButton", 0, miScroll, 1782},
      {"ZoomButton", 0, miZoom | miScroll, 1779},
      {"NormalButton", TImagoVect::oiSelect, 0xFFFF, crDefault},
  };
  for (const auto& m : modes) {
    form.Button(m.button)->trigger();
    EXPECT_TRUE(form.Button(m.button)->isChecked()) << m.button;
    EXPECT_EQ(v->GetObjectInteraction(), m.objects) << m.button;
    if (m.mouse != 0xFFFF) {
      EXPECT_EQ(v->MouseInteract(), m.mouse) << m.button;
    }
    EXPECT_EQ(v->ViewCursor(), m.cursor) << m.button;
  }

  form.RegForm->AnnotateHighLightColor = 0x00FF00;
  form.Button("HightlightButton")->trigger();
  EXPECT_EQ(v->GetObjectInteraction(), TImagoVect::oiBox);
  EXPECT_TRUE(v->GetObjHighlight(-1));
  EXPECT_EQ(v->GetObjBrushColor(-1), 0x00FF00u);
  EXPECT_EQ(v->GetObjBrushStyle(-1), bsSolid);
  EXPECT_EQ(v->ViewCursor(), 1784);
  // The group keeps one button down: the zoom button came up.
  EXPECT_FALSE(form.Button("ZoomButton")->isChecked());

  form.RegForm->AnnotateWhiteOutColor = 0xEEEEEE;
  form.Button("WhiteOutbutton")->trigger();
  EXPECT_EQ(v->GetObjectInteraction(), TImagoVect::oiBox);
  EXPECT_FALSE(v->GetObjHighlight(-1));
  EXPECT_EQ(v->GetObjBrushColor(-1), 0xEEEEEEu);
  EXPECT_EQ(v->GetObjPenColor(-1), 0xEEEEEEu);

  form.RegForm->AnnotateMemoFontName = "DejaVu Sans";
  form.RegForm->AnnotateMemoFontSize = 20;
  form.RegForm->AnnotateMemoFontColor = 8;  // red
  form.RegForm->AnnotateMemoFontStyle = "1010";
  form.Button("MemoButton")->trigger();
  EXPECT_EQ(v->GetObjectInteraction(), TImagoVect::oiMemo);
  EXPECT_EQ(v->GetObjFontName(-1), "DejaVu Sans");
  EXPECT_EQ(v->GetObjFontStyles(-1), fsBold | fsUnderline);
  EXPECT_EQ(v->GetObjPenColor(-1), 0x0000FFu);  // the font colour
  EXPECT_EQ(v->GetObjBrushStyle(-1), bsClear);
  ASSERT_NE(v->ObjectRecord(-1), nullptr);
  EXPECT_EQ(v->ObjectRecord(-1)->MemoBorderStyle, psClear);

  form.RegForm->AnnotateTextFontAngle = 30;
  form.TextButtonClick();
  EXPECT_EQ(v->GetObjectInteraction(), TImagoVect::oiText);
  ASSERT_TRUE(v->ObjectRecord(-1)->LogFont.has_value());
  EXPECT_EQ(v->ObjectRecord(-1)->LogFont->lfEscapement, 300);

  // With no page every tool button is disabled.
  v->Blank();
  form.UpdateControls();
  for (const char* b : {"NormalButton", "HightlightButton", "MemoButton", "TextButton"})
    EXPECT_FALSE(form.Button(b)->isEnabled()) << b;
  EXPECT_TRUE(boxes.Texts.empty() || boxes.Texts[0] == "Problem Loading GhostScript. Please re-install Quillet.");
}

// Recolouring three selected boxes adds 6 edits and stores the colour; a
// cancelled dialog changes nothing; the memo font: yellow stores index 10,
// maroon keeps the stored index and falls back to its colour.
TEST(AnnotationTools, DropDownsRecolourAndRefont) {
  TAppTestEnv env;
  TBoxes boxes;
  TPageForm p;
  TForm1& form = p.form;
  TImagoVect* v = form.ImagoVect1;
  int boxesH[4];
  for (int i = 0; i < 4; ++i) boxesH[i] = p.AddBox(10 + 40 * i);
  for (int i = 0; i < 3; ++i) v->AddSelObject(boxesH[i]);
  form.EditCount = 0;

  form.ColorDialogHook = [](TColor& c) {
    c = 0x123456;
    return true;
  };
  form.HightlightButtonDropdown();
  EXPECT_EQ(form.EditCount, 6);
  EXPECT_EQ(form.RegForm->AnnotateHighLightColor, 0x123456);
  EXPECT_EQ(v->GetObjBrushColor(-1), 0x123456u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v->GetObjBrushColor(boxesH[i]), 0x123456u);
  EXPECT_NE(v->GetObjBrushColor(boxesH[3]), 0x123456u);  // not selected

  const TCanvasColor pen = v->GetObjPenColor(boxesH[0]);
  form.ColorDialogHook = [](TColor& c) {
    c = 0x654321;
    return true;
  };
  form.WhiteOutButtonDropdown();
  EXPECT_EQ(form.EditCount, 12);
  EXPECT_EQ(form.RegForm->AnnotateWhiteOutColor, 0x654321);
  EXPECT_EQ(v->GetObjBrushColor(boxesH[0]), 0x654321u);
  EXPECT_EQ(v->GetObjPenColor(boxesH[0]), pen);  // only the brush

  form.ColorDialogHook = [](TColor&) { return false; };
  form.HightlightButtonDropdown();
  EXPECT_EQ(form.EditCount, 12);
  EXPECT_EQ(form.RegForm->AnnotateHighLightColor, 0x123456);

  // The memo font.
  form.RegForm->AnnotateMemoFontColor = 3;
  form.FontDialogHook = [](TFont& f) {
    f.Color = 0x00FFFF;  // yellow
    f.SetStyles(fsItalic);
    return true;
  };
  form.MemoButtonDropdown();
  EXPECT_EQ(form.RegForm->AnnotateMemoFontColor, 10);
  EXPECT_EQ(form.RegForm->AnnotateMemoFontStyle, "0100");
  EXPECT_EQ(form.EditCount, 18);
  EXPECT_EQ(v->GetObjPenColor(boxesH[1]), 0x00FFFFu);
  form.FontDialogHook = [](TFont& f) {
    f.Color = 0x000080;  // maroon
    return true;
  };
  form.MemoButtonDropdown();
  EXPECT_EQ(form.RegForm->AnnotateMemoFontColor, 10);
  EXPECT_EQ(form.FontDialog1.Color, 0x00FFFF);  // back to the stored colour
  EXPECT_EQ(v->GetObjPenColor(-1), 0x00FFFFu);

  // The text font changes the template only.
  form.EditCount = 0;
  form.FontDialogHook = [](TFont& f) {
    f.SetSize(40);
    return true;
  };
  form.TextFont1Click();
  EXPECT_EQ(form.RegForm->AnnotateTextFontSize, 40);
  EXPECT_EQ(form.EditCount, 0);
}

TEST(AnnotationTools, TextAngleAndDeleteKey) {
  TAppTestEnv env;
  TBoxes boxes;
  TPageForm p;
  TForm1& form = p.form;
  TImagoVect* v = form.ImagoVect1;
  form.TextButtonClick();  // the template gets a font
  const struct {
    const char* text;
    int stored;
    bool accept;
  } angles[] = {{"30", 30, true}, {"30.5", 45, true}, {" -90 ", -90, true}, {"abc", 45, true}, {"10", 45, false}};
  for (const auto& a : angles) {
    form.RegForm->AnnotateTextFontAngle = 45;
    form.TextAngleHook = [&](std::string& t) {
      EXPECT_EQ(t, "45");
      t = a.text;
      return a.accept;
    };
    form.RotateTextAngle1Click();
    EXPECT_EQ(form.RegForm->AnnotateTextFontAngle, a.stored) << a.text;
  }

  // Delete removes the selected objects and counts 2 for each.
  const int a = p.AddBox(10), b = p.AddBox(60), c = p.AddBox(110);
  v->AddSelObject(a);
  v->AddSelObject(c);
  form.EditCount = 0;
  int key = VK_DELETE;
  form.ImagoVect1KeyDown(key);
  EXPECT_EQ(v->ObjectsCount(), 1);
  EXPECT_TRUE(v->IsObject(b));
  EXPECT_EQ(form.EditCount, 4);
  // Another key does nothing.
  key = VK_INSERT;
  form.ImagoVect1KeyDown(key);
  EXPECT_EQ(v->ObjectsCount(), 1);
}
