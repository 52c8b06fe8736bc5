// The frame of the main window: regions and splitters, menus, toolbars, the
// command states, the grid headers, the status bar that describes the page
// under the mouse, the folder tree with its rename rule, and the small
// commands of the folder tree and the Help menu.
#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/CommandIcons.h"
#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "imaging/io/ImagoIO.h"
#include "platform/gui/Application.h"

namespace {

// Runs a command; what it raises goes to the application's handler.
void Guarded(const std::function<void()>& f) {
  // Slots, event handlers and deferred calls run below Qt's event dispatch, which an exception
  // must not cross. The catch here ends it and hands it to the same handler the main window uses
  // elsewhere, so the caller simply carries on after the failed command.
  try {
    f();
  } catch (...) {
    Application()->HandleException(std::current_exception());
  }
}

TKPanelMvGrad* Header(QWidget* parent, const char* name, const char* caption, TColor fontColor, bool bold) {
  auto* p = new TKPanelMvGrad(parent);
  p->setObjectName(QString::fromLatin1(name));
  p->SetBeginColor(clSilver);
  p->SetEndColor(clWhite);
  p->SetGradientStyle(gsHorizontal);
  p->SetAlignment(taLeftJustify);
  p->SetBevelOuter(bvNone);
  p->SetCaption(caption);
  p->SetFontColor(fontColor);
  p->setFixedHeight(18);
  QFont f = p->font();
  f.setBold(bold);
  p->setFont(f);
  return p;
}

// Makes a folder path ready to have a name appended: "/home/a" becomes "/home/a/", while "/" and a
// path that already ends in a slash stay as they are. An empty path stays empty, so that no folder
// does not turn into the root.
std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

std::string TwoDecimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Rounds halves to even.
int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// The least widths of the columns: the folder tree, Source and Target keep
// a thumbnail and their header readable, the page view its toolbars' start.
constexpr int kLeastColumnWidth = 100;
// BuildLayout sets both constants as minimum widths on the column widgets. TColumnHandle reads
// them back from the widgets, not from here, so a changed minimum also takes effect while
// dragging.
constexpr int kLeastViewWidth = 200;

// A handle of the column splitter: dragging it sets the width of the column
// on its left only. The columns to its right keep their widths and the page
// view, the last column, which fills the rest, gives or takes the
// difference; neither goes below its least width.
class TColumnHandle : public QSplitterHandle {
public:
  TColumnHandle(Qt::Orientation o, QSplitter* parent) : QSplitterHandle(o, parent) {}

protected:
  // The sizes and the mouse position are recorded at the press, and each later move is worked out
  // from them. The columns therefore follow the mouse exactly and come back when it does, with no
  // error adding up. The base handler is not called, as its own way of moving would shift other
  // columns.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    FPressX = e->globalPosition().toPoint().x();
    FStart = splitter()->sizes();
    FDragging = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (FDragging && (e->buttons() & Qt::LeftButton)) MoveTo(e->globalPosition().toPoint().x());
  }
  // The release position is applied once more before the drag ends, since the last move event may
  // have come from an earlier point.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (FDragging && e->button() == Qt::LeftButton) {
      MoveTo(e->globalPosition().toPoint().x());
      FDragging = false;
    }
  }

private:
  // Worked example: with start sizes 172, 176, 176, 600 and handle 2 dragged 50 pixels right,
  // column 1 becomes 226 and the last column 550. With a least view width of 200 the room is 400,
  // so column 1 stops at 576. The sum of the sizes does not change.
  void MoveTo(int globalX) {
    QSplitter* s = splitter();
    const int index = s->indexOf(this);  // the handle before widget `index`
    const int last = s->count() - 1;
    // Handle 0 stands before the first widget and has no column on its left. A size list of
    // another length means the columns changed after the press, so the recorded sizes no longer
    // fit them.
    if (index < 1 || index > last || FStart.size() != s->count()) return;
    QList<int> sizes = FStart;
    const int left = index - 1;
    const int least = s->widget(left)->minimumWidth();
    const int room = std::max(0, FStart[last] - s->widget(last)->minimumWidth());
    const int wanted = FStart[left] + globalX - FPressX;
    // std::clamp needs a lower bound that is not above the upper one. Taking the smaller of the
    // least width and the start width ensures this, and a column that was already narrower than
    // its minimum does not jump wider at the first move.
    sizes[left] = std::clamp(wanted, std::min(least, FStart[left]), FStart[left] + room);
    sizes[last] = FStart[last] - (sizes[left] - FStart[left]);
    if (sizes == s->sizes()) return;
    s->setSizes(sizes);
    // setSizes does not emit splitterMoved, so it is emitted here. Without it the handler
    // connected in BuildLayout would not run and the grids would not adapt to their new width.
    emit s->splitterMoved(pos().x(), index);
  }
  int FPressX = 0;
  QList<int> FStart;
  bool FDragging = false;
};

class TColumnSplitter : public QSplitter {
public:
  TColumnSplitter(Qt::Orientation o, QWidget* parent) : QSplitter(o, parent) {}

protected:
  // QSplitter calls this for each widget added to it and owns the handle returned. This is how the
  // columns get the dragging rule of TColumnHandle.
  QSplitterHandle* createHandle() override { return new TColumnHandle(orientation(), this); }
};

}  // namespace

std::string ImageCountText(int n) { return n == 1 ? std::string("1 image") : std::to_string(n) + " images"; }

// ---- Folder tree

namespace {

// The tree's folders: a rename of a folder is put to the tree's OnRenaming
// first (which may refuse it) and told to its OnRenamed once done.
class TFolderModel : public QFileSystemModel {
public:
  explicit TFolderModel(TShellTreeView* tree) : QFileSystemModel(tree), FTree(tree) {}
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    // Writes that are not a real rename (another role, an invalid index, an empty name or the same
    // name) go straight to the base model, so neither hook hears of them.
    if (role != Qt::EditRole || !index.isValid() || value.toString().isEmpty() ||
        value.toString() == fileName(index))
      return QFileSystemModel::setData(index, value, role);
    // Both paths are built before the base call, because after a rename the index may no longer
    // give the old name. Renaming /home/a/Old to New gives /home/a/Old and /home/a/New. The same
    // pair goes to OnRenaming and OnRenamed.
    const std::string from = filePath(index).toStdString();
    const std::string to = (QFileInfo(filePath(index)).path() + QLatin1Char('/') + value.toString()).toStdString();
    bool allowed = true;
    if (FTree->OnRenaming) Guarded([&] { allowed = FTree->OnRenaming(from, to); });
    if (!allowed) return false;
    const bool renamed = QFileSystemModel::setData(index, value, role);
    if (renamed && FTree->OnRenamed) Guarded([&] { FTree->OnRenamed(from, to); });
    return renamed;
  }

private:
  TShellTreeView* FTree;
};

}  // namespace

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeView(parent), FModel(new TFolderModel(this)) {
  setObjectName(QStringLiteral("ShellTreeView1"));
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  // The model is read-only by default and would then refuse the rename that TFolderModel::setData
  // passes on.
  FModel->setReadOnly(false);
  FModel->setRootPath(QStringLiteral("/"));
  setModel(FModel);
  // Column 0 holds the name; the model's further columns, such as size and date, are hidden to
  // leave a plain folder tree.
  for (int c = 1; c < FModel->columnCount(); ++c) hideColumn(c);
  header()->hide();
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // With tracking on, moves arrive without a pressed button too, and mouseMoveEvent needs them to
  // withdraw a rename permission that was not used.
  setMouseTracking(true);
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);
  // This has to follow setModel, which installs a new selection model; a connection made earlier
  // would be to nothing. Changes by mouse, by keyboard and through SetPath all arrive here. An
  // invalid current index, as when the selection is lost, is not reported.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& cur) {
    if (OnChange && cur.isValid()) Guarded([&] { OnChange(FModel->filePath(cur).toStdString()); });
  });
}

std::string TShellTreeView::Path() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? FModel->filePath(i).toStdString() : std::string();
}

// Moves the tree to a folder and returns false, changing nothing, when the path is not an existing
// folder or the model has no index for it. Trailing slashes are cut first, except for the root
// itself. When the current folder changes, OnChange runs inside setCurrentIndex, before the
// scrolling and expanding.
bool TShellTreeView::SetPath(const std::string& path) {
  QString p = QString::fromStdString(path);
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  if (!QFileInfo(p).isDir()) return false;
  const QModelIndex i = FModel->index(p);
  if (!i.isValid()) return false;
  setCurrentIndex(i);
  scrollTo(i);
  expand(i);
  return true;
}

void TShellTreeView::RenameAt(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The permission must be set before the edit call, which reaches the override of edit below and
  // would be refused there. The call names QTreeView because the override hides the base class's
  // one-argument form.
  RenameAllowed = true;
  setCurrentIndex(index);
  QTreeView::edit(index);
}

bool TShellTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // A name is edited only as the next edit after the context menu's Rename.
  if (!RenameAllowed) return false;
  // The permission is used up by this one request, whether or not the base class opens an editor.
  // A later click on the selected name or a press of the edit key is then refused, though the edit
  // triggers would allow it.
  RenameAllowed = false;
  return QTreeView::edit(index, trigger, event);
}

void TShellTreeView::keyPressEvent(QKeyEvent* e) {
  // A key pressed while no editor is open withdraws the permission. During editing it is left
  // alone.
  if (state() != QAbstractItemView::EditingState) RenameAllowed = false;
  QTreeView::keyPressEvent(e);
}

void TShellTreeView::mouseMoveEvent(QMouseEvent* e) {
  RenameAllowed = false;
  QTreeView::mouseMoveEvent(e);
}

void TShellTreeView::contextMenuEvent(QContextMenuEvent* e) {
  const QModelIndex i = indexAt(e->pos());
  if (!i.isValid()) return;
  QMenu menu(this);
  QAction* rename = menu.addAction(QStringLiteral("Rename"));
  // exec runs its own message loop and returns null when the menu is dismissed, so nothing is
  // renamed unless the entry was picked.
  if (menu.exec(e->globalPos()) == rename) RenameAt(i);
}

// ---- Regions

void TForm1::BuildLayout() {
  Splitter = new TColumnSplitter(Qt::Horizontal, this);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->setChildrenCollapsible(false);
  setCentralWidget(Splitter);

  // The order in which widgets join the splitter fixes their column numbers: 0 the folder panel, 1
  // Source, 2 Target, 3 the page view. ApplyColumnWidths, FormActivate and the splitter handler
  // below rely on these numbers, so a new column means changing them too.
  GroupBox1 = new QWidget(Splitter);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* gl = new QVBoxLayout(GroupBox1);
  gl->setContentsMargins(0, 0, 0, 0);
  gl->setSpacing(0);
  Panel15 = Header(GroupBox1, "Panel15", " Document Location:", clBlack, false);
  gl->addWidget(Panel15);
  ShellTreeView1 = new TShellTreeView(GroupBox1);
  gl->addWidget(ShellTreeView1, 1);
  BackForwardPanel = new QWidget(GroupBox1);
  BackForwardPanel->setObjectName(QStringLiteral("BackForwardPanel"));
  BackForwardPanel->setFixedHeight(47);
  BackButton = new QToolButton(BackForwardPanel);
  BackButton->setObjectName(QStringLiteral("BackButton"));
  BackButton->setToolTip(QStringLiteral("Go Back"));
  BackButton->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  BackButton->setAutoRaise(true);
  BackButton->setGeometry(0, 3, 41, 41);
  BackButton->setEnabled(false);
  ForwardButton = new QToolButton(BackForwardPanel);
  ForwardButton->setObjectName(QStringLiteral("ForwardButton"));
  ForwardButton->setToolTip(QStringLiteral("Go Forward"));
  ForwardButton->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  ForwardButton->setAutoRaise(true);
  ForwardButton->setGeometry(45, 3, 41, 41);
  ForwardButton->setEnabled(false);
  // The fixed width is the two 41-pixel buttons and the 4-pixel gap between them: the second
  // starts at 45, and 45 + 41 = 86. The stretches on both sides then keep the panel centred.
  BackForwardPanel->setFixedWidth(86);
  auto* bfRow = new QHBoxLayout;
  bfRow->addStretch(1);
  bfRow->addWidget(BackForwardPanel);
  bfRow->addStretch(1);
  gl->addLayout(bfRow);
  GroupBox1->hide();  // shown by the first activation

  View1Panel = new QWidget(Splitter);
  View1Panel->setObjectName(QStringLiteral("View1Panel"));
  auto* v1 = new QVBoxLayout(View1Panel);
  v1->setContentsMargins(0, 0, 0, 0);
  v1->setSpacing(0);
  SourcePanel = Header(View1Panel, "SourcePanel", " Source:", clBlack, true);
  v1->addWidget(SourcePanel);
  ImagoMView1 = new TImagoMView(View1Panel);
  ImagoMView1->setObjectName(QStringLiteral("ImagoMView1"));
  v1->addWidget(ImagoMView1, 1);
  // This grid shares the Source column with ImagoMView1. Whether it is hidden is the state that
  // ExpandedShown reports, and the Source header takes its count from whichever of the two is
  // shown.
  ImagoMView3 = new TImagoMView(View1Panel);
  ImagoMView3->setObjectName(QStringLiteral("ImagoMView3"));
  v1->addWidget(ImagoMView3, 1);
  ImagoMView3->hide();

  View2Panel = new QWidget(Splitter);
  View2Panel->setObjectName(QStringLiteral("View2Panel"));
  auto* v2 = new QVBoxLayout(View2Panel);
  v2->setContentsMargins(0, 0, 0, 0);
  v2->setSpacing(0);
  TargetPanel = Header(View2Panel, "TargetPanel", " Target:", clRed, true);
  v2->addWidget(TargetPanel);
  ImagoMView2 = new TImagoMView(View2Panel);
  ImagoMView2->setObjectName(QStringLiteral("ImagoMView2"));
  v2->addWidget(ImagoMView2, 1);

  // A plain widget (not a window) that docks the toolbars above the page view.
  VectPanel = new QMainWindow(nullptr, Qt::Widget);
  // The panel was made without a parent; addWidget gives it to the splitter, which owns it from
  // then on, and makes it the last column.
  Splitter->addWidget(VectPanel);
  VectPanel->setObjectName(QStringLiteral("VectPanel"));
  ImagoVect1 = new TImagoVect(VectPanel);
  ImagoVect1->setObjectName(QStringLiteral("ImagoVect1"));
  ImagoVect1->SetBorderStyle(bsNone);
  ImagoVect1->SetZoomFilter(rfLanczos3);
  static_cast<QMainWindow*>(VectPanel)->setCentralWidget(ImagoVect1);
  ImagoVect2 = new TImagoVect(this);
  ImagoVect2->setObjectName(QStringLiteral("ImagoVect2"));
  ImagoVect2->hide();

  for (QWidget* column : {GroupBox1, View1Panel, View2Panel}) column->setMinimumWidth(kLeastColumnWidth);
  VectPanel->setMinimumWidth(kLeastViewWidth);
  Splitter->setStretchFactor(0, 0);
  Splitter->setStretchFactor(1, 0);
  Splitter->setStretchFactor(2, 0);
  // Just the page view has a stretch factor, so when the window is resized it takes up the
  // difference while the other columns tend to keep their widths.
  Splitter->setStretchFactor(3, 1);
  Splitter->setSizes({172, 176, 176, 600});
  // The index is that of the handle, and handle n lies between columns n - 1 and n. Handle 2 thus
  // sets the Source width and handle 3 the Target width.
  connect(Splitter, &QSplitter::splitterMoved, this, [this](int, int index) {
    Guarded([&] {
      if (index == 1) Splitter1Moved();
      if (index == 2) Splitter2Moved();
      if (index == 3) Splitter3Moved();
    });
  });

  for (TImagoMView* g : {ImagoMView1, ImagoMView2, ImagoMView3}) {
    g->setMouseTracking(true);
    g->installEventFilter(this);
  }
  ShellTreeView1->OnChange = [this](const std::string& path) { SelectFolder(path); };
  // An empty text from FolderRenameRefusal means the rename may go ahead; any other text is the
  // reason shown to the user, and the false returned keeps the model from renaming.
  ShellTreeView1->OnRenaming = [this](const std::string& from, const std::string&) {
    const std::string why = FolderRenameRefusal(from);
    // Said once the tree's editor is closed.
    if (!why.empty()) QTimer::singleShot(0, this, [why] { ShowErrorBox(why); });
    return why.empty();
  };
  ShellTreeView1->OnRenamed = [this](const std::string& from, const std::string& to) {
    // Once the tree's editor is closed: the listing lets messages run.
    QTimer::singleShot(0, this, [this, from, to] { Guarded([&] { FolderRenamed(from, to); }); });
  };
  resize(1024, 700);
}

void TForm1::BuildMenus() {
  // Each action is stored under its exact caption, which is also its key for MenuItem. "Email
  // Target " keeps its trailing space in both places; a caption changed here alone would make the
  // lookups in UpdateControls return null.
  auto add = [this](QMenu* m, const char* caption, std::function<void()> f, bool enabled = true) {
    QAction* a = m->addAction(QString::fromLatin1(caption));
    a->setEnabled(enabled);
    if (f) connect(a, &QAction::triggered, this, [f] { Guarded(f); });
    MenuItems[caption] = a;
    return a;
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  // The hook is looked up at the click and not copied now, because the menus are built before the
  // workflow is installed. The same holds for the other entries that test a hook first. They start
  // disabled until UpdateControls finds their hook set.
  add(file, "Open File", [this] {
    if (OpenFile) OpenFile();
  }, false);
  add(file, "Preferences", [this] { Preferences1Click(); }, false);
  add(file, "Exit", [this] { Exit1Click(); });
  QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
  add(tools, "Save Target to File", [this] {
    if (SaveTargetToFile) SaveTargetToFile();
  }, false);
  add(tools, "Email Target ", [this] {
    if (EmailTarget) EmailTarget();
  }, false);
  add(tools, "Print Target", [this] {
    if (PrintTarget) PrintTarget();
  }, false);
  QMenu* scanner = menuBar()->addMenu(QStringLiteral("Scanner"));
  add(scanner, "Aquire Page(s)", [this] {
    if (AcquirePages) AcquirePages();
  }, false);
  add(scanner, "Scanner Dialog", nullptr, false)->setVisible(false);
  QAction* duplex = add(scanner, "Duplex Selected", nullptr);
  duplex->setCheckable(true);
  // The menus exist before FormCreate makes RegForm, hence the null test. FormCreate later sets
  // the check mark from the stored setting, and from then on each toggle is written back to it.
  connect(duplex, &QAction::toggled, this, [this](bool on) {
    if (RegForm) RegForm->ScanDuplex = on;
  });
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  add(help, "Help", [this] { Help2Click(); });
  add(help, "About", [this] { About1Click(); });
  // The grids' context menus come with the workflow (InstallTargetCommands).
}

void TForm1::BuildToolbars() {
  auto* vect = static_cast<QMainWindow*>(VectPanel);
  MainToolbar = new QToolBar(QStringLiteral("Undo and Effects"), vect);
  MainToolbar->setObjectName(QStringLiteral("MainToolbar"));
  Toolbar971 = new QToolBar(QStringLiteral("Annotations and Effects"), vect);
  Toolbar971->setObjectName(QStringLiteral("Toolbar971"));
  vect->addToolBar(Qt::TopToolBarArea, MainToolbar);
  vect->addToolBar(Qt::TopToolBarArea, Toolbar971);
  struct B {
    const char* name;
    const char* hint;
  };
  // The first string is at once the icon's key, the object name and the key in Buttons, which
  // UpdateControls uses. The second is the text and the tooltip shown to the user.
  const B main[] = {{"UndoButton", "Undo"},
                    {"RotateNegativeNinty", "Rotate Left"},
                    {"RotateNintyButton", "Rotate Right"},
                    {"CustomRotateButton", "Rotate Custom"},
                    {"DeSpeckleButton", "Despeckle Image (B&W Only)"},
                    {"DeSkewButton", "Deskew Image"},
                    {"AutoCropButton", "Remove Borders"},
                    {"PrintButton", "Print Image"},
                    {"SaveButton", "Save Image"}};
  const B annot[] = {{"NormalButton", "Select Annotations"},
                     {"MoveButton", "Move Image Around"},
                     {"ZoomButton", "Enlarge/Shrink Image"},
                     {"HightlightButton", "Add Highlight Annotation"},
                     {"WhiteOutbutton", "Add Solid Rectangle Annotation"},
                     {"MemoButton", "Add Memo Annotation"},
                     {"TextButton", "Add Angled Text Annotation"}};
  // Each command its own icon, at the toolbars' icon size.
  for (const B& b : main) {
    QAction* a = MainToolbar->addAction(CommandIcon(b.name), QString::fromLatin1(b.hint));
    a->setObjectName(QString::fromLatin1(b.name));
    a->setToolTip(QString::fromLatin1(b.hint));
    a->setEnabled(false);
    Buttons[b.name] = a;
  }
  // An action group is exclusive by default, so checking one of these mouse tools unchecks the one
  // before.
  auto* group = new QActionGroup(this);
  for (const B& b : annot) {
    QAction* a = Toolbar971->addAction(CommandIcon(b.name), QString::fromLatin1(b.hint));
    a->setObjectName(QString::fromLatin1(b.name));
    a->setToolTip(QString::fromLatin1(b.hint));
    a->setCheckable(true);
    a->setEnabled(false);
    group->addAction(a);
    Buttons[b.name] = a;
  }
  // The checked tool must agree with the mouse mode FormCreate gives the page view, which is
  // zooming.
  Buttons["ZoomButton"]->setChecked(true);
  Buttons["TextButton"]->setVisible(false);
}

void TForm1::BuildStatusBar() {
  StatusBar = statusBar();
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(true);
  // The design widths are the least a panel takes; a panel widens to its
  // text (a long date format, five-digit sizes, a larger font), and the last
  // one takes what is left.
  const int widths[7] = {80, 100, 100, 100, 143, 190, 50};
  for (int i = 0; i < 7; ++i) {
    auto* l = new QLabel(StatusBar);
    l->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(widths[i]);
    StatusBar->addWidget(l, i == 6 ? 1 : 0);
    StatusPanels.push_back(l);
  }
  // The bar is a child of the status bar but is not added to its layout, so it takes no room of
  // its own. StatusBarDrawPanel places it over the sixth label.
  ProgressBar1 = new TMacProgressBar(StatusBar);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->hide();
  // The progress bar covers panel 5 wherever the panel goes.
  StatusPanels[5]->installEventFilter(this);
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  StatusBarDrawPanel();
  GroupBox1Resize();
}

QAction* TForm1::Button(const std::string& name) const {
  auto it = Buttons.find(name);
  return it == Buttons.end() ? nullptr : it->second;
}

// Returns null for an unknown caption and, unlike the map's index operator, adds no empty entry.
// UpdateControls uses the result unchecked, so each caption it asks for must have been added in
// BuildMenus.
QAction* TForm1::MenuItem(const std::string& caption) const {
  auto it = MenuItems.find(caption);
  return it == MenuItems.end() ? nullptr : it->second;
}

// isHidden tells whether the grid itself was put away. isVisible would also be false while the
// main window is not yet shown.
bool TForm1::ExpandedShown() const { return !ImagoMView3->isHidden(); }

// ---- Command states

void TForm1::UpdateControls() {
  // Call this after anything that changes the page, the grids' contents or the installed hooks,
  // since the states are computed afresh here and not tracked. Needs the menus, toolbars and
  // headers to be built.
  const bool targetPages = ImagoMView2->ImageCount() >= 1;
  MenuItem("Print Target")->setEnabled(targetPages && PrintTarget != nullptr);
  MenuItem("Email Target ")->setEnabled(targetPages && EmailTarget != nullptr);
  MenuItem("Save Target to File")->setEnabled(targetPages && SaveTargetToFile != nullptr);
  MenuItem("Open File")->setEnabled(OpenFile != nullptr);
  MenuItem("Preferences")->setEnabled(Preferences != nullptr);
  MenuItem("Aquire Page(s)")->setEnabled(AcquirePages != nullptr);

  const bool saveable = PageImageWidth() >= 2;
  Buttons["SaveButton"]->setEnabled(saveable);
  Buttons["PrintButton"]->setEnabled(saveable);
  // A missing bitmap gives width 0, and a bitmap one pixel wide is treated like no page as well,
  // so the tools stay disabled for both.
  const bool page = PageImageWidth() > 1;
  for (const char* n : {"NormalButton", "MoveButton", "ZoomButton", "HightlightButton", "WhiteOutbutton",
                        "MemoButton", "TextButton", "RotateNegativeNinty", "RotateNintyButton", "DeSpeckleButton",
                        "DeSkewButton", "CustomRotateButton", "AutoCropButton"})
    Buttons[n]->setEnabled(page);
  if (!page) Buttons["UndoButton"]->setEnabled(false);  // the undo history is cleared with the page

  const int sourceCount = ExpandedShown() ? ImagoMView3->ImageCount() : ImagoMView1->ImageCount();
  SourcePanel->SetCaption(" Source: " + ImageCountText(sourceCount));
  TargetPanel->SetCaption(" Target: " + ImageCountText(ImagoMView2->ImageCount()));
}

int TForm1::PageImageWidth() const {
  TPxBitmap* b = ImagoVect1->GetImageBitmap();
  return b ? b->Width() : 0;
}

int TForm1::PageImageHeight() const {
  TPxBitmap* b = ImagoVect1->GetImageBitmap();
  return b ? b->Height() : 0;
}

// ---- Status bar

std::string TForm1::StatusText(int panel) const {
  if (panel < 0 || panel >= static_cast<int>(StatusPanels.size())) return std::string();
  return StatusPanels[static_cast<size_t>(panel)]->text().toStdString();
}

void TForm1::MouseMove(TImagoMView* grid, const QPoint& p) {
  const int i = grid->ImageAt(p.x(), p.y());
  // Mouse moves within the same item end here; otherwise each one would read the document's
  // details from disk again. The item is remembered before it is described, so one whose
  // description fails is not tried again at every move.
  if (grid == StatusGrid && i == StatusItem) return;
  StatusGrid = grid;
  StatusItem = i;
  try {
    DescribeItem(grid, i);
  } catch (...) {
    // Errors of the description are ignored.
  }
}

void TForm1::RedescribeStatus(TImagoMView* shown) {
  // The item described, described again (its page may have changed); when
  // its grid was put away or the item is gone: the page selected in the
  // grid now shown.
  TImagoMView* g = StatusGrid;
  int i = StatusItem;
  // The remembered index can be out of date after pages were removed or the grids were switched,
  // so it is checked against the current count before use. If there is no selected page either,
  // DescribeItem clears the panels.
  if (!g || g->isHidden() || i < 0 || i >= g->ImageCount()) {
    g = shown;
    i = shown ? shown->SelectedIndex() : -1;
  }
  if (!g) return;
  StatusGrid = g;
  StatusItem = i;
  try {
    DescribeItem(g, i);
  } catch (...) {
    // As for the mouse: errors of the description are ignored.
  }
}

// Fills the panels in two passes: first from what the grid knows of the item, then, when the
// document and the item's file both exist, from the file's own header. An index outside the grid
// clears panels 0 to 5 and leaves the plain folder title.
void TForm1::DescribeItem(TImagoMView* grid, int i) {
  auto set = [this](int panel, const std::string& t) {
    StatusPanels[static_cast<size_t>(panel)]->setText(QString::fromStdString(t));
  };
  const std::string tree = ShellTreeView1->Path();
  if (i < 0 || i >= grid->ImageCount()) {
    for (int k = 0; k <= 5; ++k) set(k, "");
    setWindowTitle(QString::fromStdString("Quillet - " + tree));
    return;
  }
  const TGridItem item = GridItemOf(grid, i);
  grid->setToolTip(item.Identity.empty() ? QStringLiteral("(No File Assigned)") : QString::fromStdString(item.Identity));
  if (grid == ImagoMView1)
    setWindowTitle(QString::fromStdString("Quillet - " + WithSlash(tree) + item.Caption));
  else
    setWindowTitle(QString::fromStdString("Quillet - " + tree));

  // These are changeable copies because the lambdas below capture them by reference. Once the
  // file's values replace them, calling dims or imageBytes again gives the new figures.
  int w = item.Width, h = item.Height, spp = item.SamplesPerPixel, bps = item.BitsPerSample;
  int dx = item.DpiX, dy = item.DpiY;
  auto dims = [&] {
    set(2, "Dim: " + std::to_string(w) + " x " + std::to_string(h));
    // A zero resolution would mean a division by zero, so the size in inches is left blank. A page
    // of 1700 x 2200 at 200 dpi gives "8.50 x 11.00 in".
    if (dx != 0 && dy != 0)
      set(3, TwoDecimals(double(w) / dx) + " x " + TwoDecimals(double(h) / dy) + " in");
    else
      set(3, "");
  };
  set(0, "Image #: " + std::to_string(i + 1));
  dims();
  // The count is 2 to the power of the bits per pixel: 1 bit gives 2 and is worded as black and
  // white, 8 bits give 256. The shift is taken modulo 32, so 32 bits would give 1 and 48 bits
  // 65536; these two formats therefore have fixed texts.
  auto colours = [&] {
    std::string count;
    if (spp == 4 && bps == 8)
      count = "16,777,216";
    else if (spp == 3 && bps == 16)
      count = "2^48";
    else
      count = FormatWithThousands(int64_t(1) << ((spp * bps) % 32));
    const std::string word = ColorsWord();
    const std::string bits = std::to_string(spp * bps) + " bit)";
    set(4, count == "2" ? "Black & White (" + bits : count + " " + word + " (" + bits);
  };
  colours();
  // Size of the uncompressed bitmap, each row padded to a multiple of 4 bytes. A 1-bit page of
  // 1700 x 2200 has (1700 + 31) / 32 = 54 words, or 216 bytes, a row: 475200 bytes in all.
  // Anything else is counted at 24 bits a pixel. The 64-bit type keeps large pages from
  // overflowing.
  auto imageBytes = [&] {
    const int64_t b = (spp == 1 && bps == 1) ? 1 : 24;
    return ((b * w + 31) / 32) * 4 * int64_t(h);
  };
  // Up to 1023 the size is given in bytes, above that in whole Kb with the remainder dropped:
  // 475200 bytes are shown as 464 Kb.
  auto sizeText = [](int64_t m, bool thousands) {
    const auto f = [&](int64_t v) { return thousands ? FormatWithThousands(v) : std::to_string(v); };
    return m > 1023 ? f(m / 1024) + " Kb" : f(m) + " bytes";
  };
  // File names are case-sensitive here: the document's path is used as it
  // stands.
  const QString doc = QString::fromStdString(PathFromIdentity(item.Identity));
  const QFileInfo docInfo(doc);
  const QFileInfo itemInfo(QString::fromStdString(item.FileName));
  const bool docExists = !doc.isEmpty() && docInfo.exists();
  std::string fileSize;
  if (docExists) {
    // Unlike the image size, the file size is rounded to the nearest Kb, halves to even: 1536
    // bytes are 1.5 and show as 2 Kb, 2560 bytes are 2.5 and also show as 2 Kb.
    const int64_t size = docInfo.size();
    fileSize = size > 1023 ? "File: " + FormatWithThousands(RoundEven(double(size) / 1024.0)) + " Kb"
                           : "File: " + FormatWithThousands(size) + " bytes";
  }
  auto dateText = [&] {
    const QDateTime t = docInfo.lastModified();
    return t.isValid() ? "Date: " + QLocale().toString(t.date(), QLocale::ShortFormat).toStdString() : std::string();
  };
  if (docExists && !item.FileName.empty() && itemInfo.exists()) {
    TImagoIO io;
    // If the header cannot be read, the values from the grid stay in place and the sizes below are
    // computed from them.
    if (io.ParamsFromFile(item.FileName)) {
      TPxIOParams& p = io.Params();
      w = p.Width;
      h = p.Height;
      spp = p.SamplesPerPixel;
      bps = p.BitsPerSample;
      dx = p.DpiX();
      dy = p.DpiY();
      dims();
    }
    LastDateText = dateText();
    set(1, LastDateText);
    set(5, fileSize + "   Image: " + sizeText(imageBytes(), true));
  } else if (docExists) {
    // The date is kept because an item without an existing document, outside the Target grid,
    // shows the last date found in place of its own.
    LastDateText = dateText();
    set(1, LastDateText);
    set(5, fileSize + "   Image: " + sizeText(imageBytes(), false));
  } else {
    set(5, "Image: " + sizeText(imageBytes(), false));
    set(1, grid == ImagoMView2 ? std::string() : LastDateText);
  }
}

void TForm1::StatusBarDrawPanel() {
  // Resizing can reach this before BuildStatusBar has made the bar and the sixth panel; there is
  // nothing to place until then.
  if (!ProgressBar1 || StatusPanels.size() < 6) return;
  const QRect r = StatusPanels[5]->geometry();
  // The label's geometry is in the status bar's coordinates, which are the progress bar's too, so
  // it is used directly. The top moves down one pixel and the height shrinks by one, which keeps
  // the lower edges level.
  ProgressBar1->SetBounds(r.left(), r.top() + 1, r.width(), r.height() - 1);
  ProgressBar1->raise();
}

// ---- Layout handlers

void TForm1::Splitter1Moved() {
  // The button panel stays centred in the folder panel (its layout does it).
  if (BackForwardPanel && GroupBox1) BackForwardPanel->updateGeometry();
}

void TForm1::Splitter2Moved() {
  // A grid too narrow for one and a half thumbnails is set to a width of 1, otherwise -1 is
  // passed. With thumbnails of 150 the limit is 225: at 224 pixels the grid gets 1, at 225 it gets
  // -1. Both grids of the Source column are set, as either may be the one shown.
  for (TImagoMView* g : {ImagoMView1, ImagoMView3}) g->SetGridWidth(1.5 * g->ThumbWidth() > g->width() ? 1 : -1);
}

void TForm1::Splitter3Moved() {
  ImagoMView2->SetGridWidth(1.5 * ImagoMView2->ThumbWidth() > ImagoMView2->width() ? 1 : -1);
}

void TForm1::GroupBox1Resize() {
  // The tree takes the height the header and the button panel leave; the
  // box's layout places them.
  if (GroupBox1 && GroupBox1->layout()) GroupBox1->layout()->activate();
}

// ---- Folders

void TForm1::SelectFolder(const std::string& path) {
  if (!FirstActivationDone) return;  // listing is refused before the first activation
  if (ShellTreeView1->Path() != path) {
    // The tree's path has no trailing slash, while stored folders such as LastDirectory end in
    // one. The second comparison keeps "/home/a/" from being taken for a move when the tree
    // already stands at "/home/a"; SetPath would then change nothing, OnChange would stay silent
    // and the folder would not be listed.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (ShellTreeView1->Path() != p) {
      ShellTreeView1->SetPath(path);
      return;  // the tree's change comes back here
    }
  }
  // ShownFolder ends in a slash from here on, which is the form ListFolder receives. The controls
  // are updated after the listing so that the headers show the new counts.
  ShownFolder = WithSlash(path);
  setWindowTitle(QString::fromStdString("Quillet - " + path));
  if (ListFolder) ListFolder(ShownFolder);
  UpdateControls();
}

void TForm1::NewFolder1Click() {
  if (ShownFolder.empty()) return;
  // mkdir fails without effect when a folder of that name exists, so a second call leaves the
  // first folder as it is.
  QDir(QString::fromStdString(ShownFolder)).mkdir(QStringLiteral("New Folder"));
}

void TForm1::Preferences1Click() {
  if (Preferences) Preferences();
}

void TForm1::About1Click() {
  // The form is made at the first use and kept for later ones; the main window is its parent and
  // destroys it.
  if (!AboutForm) AboutForm = new TAboutForm(this);
  AboutForm->exec();
}

void TForm1::Help2Click() {
  // The help page is looked up from the program's own folder, so it does not depend on the current
  // working directory.
  OpenWithHtmlHandler(HelpPagePath(QCoreApplication::applicationDirPath().toStdString()));
}
