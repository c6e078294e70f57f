// The windowed program under Qt Test, offscreen: start-up, input list, runs, result and
// About boxes, the link.
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "about_dlg.h"
#include "brannock_dlg.h"
#include "conversion_workers.h"
#include "hyperlink.h"
#include "image_staging.h"
#include "input_list.h"
#include "picture_makers.h"
#include "result_dlg.h"
#include "sample_images.h"
#include "settings_store.h"
#include "test_support.h"

using namespace brannock;
using brannock::testing::ReadFile;
using brannock::testing::TempDir;
using brannock::testing::WriteFile;

namespace {

// Stands in for the file dialogs. Each method stores the initial path it was offered in
// lastInitial and returns whatever the test put in the fields beforehand. An empty list or empty
// string therefore acts like a cancelled dialog.
class FakeChooser : public FileChooser {
 public:
  QStringList files;
  QString folder;
  QString savePath;
  // Holds the initial path given to the latest call of any of the three methods. Tests use it to
  // check which stored setting the dialog offered to the chooser.
  QString lastInitial;
  QStringList OpenFiles(QWidget*, const QString& initial, const QString&) override {
    lastInitial = initial;
    return files;
  }
  QString Folder(QWidget*, const QString&, const QString& initial) override {
    lastInitial = initial;
    return folder;
  }
  QString SavePdf(QWidget*, const QString& initial) override {
    lastInitial = initial;
    return savePath;
  }
};

// Answers the modal boxes a run shows, and keeps what they said.
class ModalCloser : public QObject {
 public:
  // Holds the text of each message box, in the order the boxes appeared.
  QStringList messages;
  // Holds one list of file names per result dialog answered, so its size counts the runs that
  // reached a result dialog.
  QList<QStringList> results;
  // The timer fires on the GUI thread while a modal box runs its own event loop, so it can answer
  // boxes that would otherwise block the test forever.
  ModalCloser() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // The text is kept before accept() closes the box, so tests can compare the exact wording
        // later.
        messages << box->text();
        box->accept();
      } else if (auto* result = qobject_cast<CDlgResult*>(modal)) {
        // The names are read from the dialog's list before it is closed with reject(). A test can
        // then compare which PDFs the run reported.
        QStringList names;
        auto* list = result->findChild<QListWidget*>("m_lstFiles");
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
        results << names;
        result->reject();
      }
    });
    // Polls every 10 ms. Polling stops when the object is destroyed at the end of the test
    // function, so each closer sees only its own test's boxes.
    timer_.start(10);
  }

 private:
  QTimer timer_;
};

// init registers this as the handler for file and https URLs, so QDesktopServices::openUrl ends
// here instead of starting another program. The "open" string passed there must match the slot
// name, which is why this class needs Q_OBJECT.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Appends in call order, so tests can compare both the URLs and how many were opened.
  void open(const QUrl& url) { opened << url; }
};

// A gate a worker waits at until the test opens it.
class Gate {
 public:
  // Runs on the worker thread. It marks the arrival, then blocks until Open is called. The
  // predicate form of wait covers spurious wakeups, and it returns at once when Open already ran.
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_ = true;
    changed_.wait(lock, [this] { return open_; });
  }
  // Polled from the test thread, usually through QTRY_VERIFY, to learn that the worker is parked
  // inside a conversion.
  bool Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }
  // open_ stays true after this, so any later Arrive returns without blocking. The drop test
  // relies on that, because its staging hook calls Arrive for every image.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // arrived_ is never reset, so one Gate serves one run.
  bool arrived_ = false;
  bool open_ = false;
};

// Collects one column of the top-level rows, from top to bottom. The tests read column 0 for file
// names and column 1 for statuses.
QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int row = 0; row < list->topLevelItemCount(); ++row)
    texts << list->topLevelItem(row)->text(column);
  return texts;
}

QByteArray FileUrl(const std::string& path) {
  return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
}

// Sends a drag entering the list and a drop on it; whether each was accepted.
std::pair<bool, bool> DropOn(QWidget* target, const QByteArray& uriList) {
  // The mime data lives on the stack for both events, since neither event takes ownership of it.
  QMimeData mime;
  mime.setData("text/uri-list", uriList);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(target, &enter);
  // The drop is sent even when the enter was refused, so the test also checks that the drop
  // handler refuses on its own.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(target, &drop);
  return {enter.isAccepted(), drop.isAccepted()};
}

// Returns the names in a folder. A folder that does not exist gives an empty list, so a staging
// folder that was never created also counts as empty.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

// Each private slot runs between init and cleanup. Each gets a fresh temporary folder holding
// settings.ini and the tmp/ staging folder the dialog is given.
class GuiTest : public QObject {
  Q_OBJECT

 private:
  // Reset last in cleanup, after the dialog, so the dialog is gone before its settings file and
  // staging folder are removed.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<CBrannockDlg> dialog_;
  // Not owning: the dialog owns the chooser after SetFileChooser. The pointer is replaced on each
  // Open, because the old chooser dies with the old dialog.
  FakeChooser* chooser_ = nullptr;
  UrlRecorder urls_;

  // Gives the settings file and the staging folder that every dialog in a test shares, so a second
  // Open reads what the first one wrote.
  DialogPaths Paths() const { return {*dir_ / "settings.ini", *dir_ / "tmp/"}; }
  template <typename T>
  T* Find(const char* name) {
    T* widget = dialog_->findChild<T*>(name);
    if (!widget) qFatal("no control %s", name);
    return widget;
  }
  // Replaces any earlier dialog. Calling it again in the middle of a test acts like a new program
  // start reading the same settings.ini.
  CBrannockDlg& Open() {
    dialog_ = std::make_unique<CBrannockDlg>(nullptr, Paths());
    auto chooser = std::make_unique<FakeChooser>();
    chooser_ = chooser.get();
    dialog_->SetFileChooser(std::move(chooser));
    return *dialog_;
  }
  // Writes a 40 by 30 sample picture in the given format and returns its path.
  // consolidatedRunMakesOnePdfInRowOrder relies on MakePicture with the same arguments giving the
  // same samples, when it compares page 0 with seed 1.
  std::string Image(const std::string& name, const char* format = "PNG", uint32_t seed = 1) {
    const std::string path = *dir_ / name;
    if (!samples::WritePicture(samples::MakePicture(40, 30, 3, seed), format, path))
      qFatal("cannot write %s", path.c_str());
    return path;
  }
  // A TIFF of `pages` pages, 40 pixels wide and 30 + page tall.
  std::string Document(const std::string& name, int pages) {
    // Each page is filled with one grey value, 60 * page: 0, 60 and 120 for three pages. Its
    // height is 30 + page, so the third page (index 2) is 32 tall, which the tests check.
    std::vector<brannock::testing::TiffPage> images;
    for (int page = 0; page < pages; ++page) {
      brannock::testing::TiffRecipe recipe{40, uint32_t(30 + page), 1, 8, false, 0, {}, 0, false,
                                           {}};
      recipe.samples.assign(40 * size_t(30 + page), static_cast<uint8_t>(60 * page));
      images.push_back({recipe, false, false});
    }
    if (!brannock::testing::WriteTiffPages(*dir_ / name, images))
      qFatal("cannot write %s", name.c_str());
    return *dir_ / name;
  }
  // The chooser's list is refilled before each call, so an empty vector acts as a cancelled
  // dialog. The paths need not exist yet.
  void AddFiles(const std::vector<std::string>& paths) {
    chooser_->files.clear();
    for (const auto& path : paths) chooser_->files << QString::fromStdString(path);
    dialog_->OnAddFiles();
  }
  // Every position the progress bar takes from now on.
  QList<int> progress_;
  const QList<int>& RecordProgress() {
    progress_.clear();
    // The connection has no context object. It ends when the progress bar is destroyed, which
    // happens at the next Open or in cleanup.
    connect(Find<QProgressBar>("progressBar"), &QProgressBar::valueChanged,
            [this](int value) { progress_ << value; });
    return progress_;
  }
  // Runs Convert and waits until the worker has ended.
  void ConvertAndWait() {
    // The spy is attached before OnConvert, so a run that ends quickly is still seen. The 30 s
    // limit turns a hung worker into a failed test.
    QSignalSpy finished(dialog_.get(), &CBrannockDlg::RunFinished);
    dialog_->OnConvert();
    QVERIFY(finished.wait(30000));
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    // Routes file and https links to urls_, so no test opens anything on the desktop.
    QDesktopServices::setUrlHandler("file", &urls_, "open");
    QDesktopServices::setUrlHandler("https", &urls_, "open");
    urls_.opened.clear();
    // The global list of produced PDFs is cleared, so a CDlgResult in this test never shows names
    // left by the previous one.
    g_arrProducedPdfs.clear();
  }
  void cleanup() {
    // The dialog goes first, so no worker or dialog still refers to the temporary folder when dir_
    // is deleted.
    dialog_.reset();
    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("https");
    dir_.reset();
  }

  // With no settings file, the dialog chooses output.pdf in the user's documents folder and
  // consolidated mode. It writes both keys at once, under [Settings] with CRLF line ends.
  void firstStartUsesDefaultsAndStoresThem() {
    Open();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(Find<QLineEdit>("outputEdit")->text(), documents + "/output.pdf");
    QVERIFY(Find<QRadioButton>("consolidatedRadio")->isChecked());
    QVERIFY(Find<QLineEdit>("outputEdit")->isEnabled());
    QVERIFY(Find<QTreeWidget>("infoList")->isHidden());
    QCOMPARE(QString::fromStdString(ReadFile(*dir_ / "settings.ini")),
             "[Settings]\r\nLastOutputPDF=" + documents + "/output.pdf\r\nOnRadioEvery=0\r\n");
    QCOMPARE(Find<QTreeWidget>("inputList")->headerItem()->text(0), QString("Input Files"));
    QCOMPARE(Find<QTreeWidget>("inputList")->headerItem()->text(1), QString("Status"));
  }

  void storedSettingsDecideTheStart() {
    // INFC_LOG=ON shows the info list. OnRadioEvery=1 selects separate mode, which disables the
    // output field but leaves its Browse button usable.
    WriteFile(*dir_ / "settings.ini",
              "[Settings]\r\nINFC_LOG=ON\r\nOnRadioEvery=1\r\nLastOutputPDF=/x/y.pdf\r\n");
    Open();
    QVERIFY(!Find<QTreeWidget>("infoList")->isHidden());
    QVERIFY(Find<QRadioButton>("separateRadio")->isChecked());
    QVERIFY(!Find<QLineEdit>("outputEdit")->isEnabled());
    QVERIFY(Find<QPushButton>("browseOutputButton")->isEnabled());
    QCOMPARE(Find<QLineEdit>("outputEdit")->text(), QString("/x/y.pdf"));

    QVERIFY(!Find<QCheckBox>("keepJpegCheck")->isChecked());

    WriteFile(*dir_ / "settings.ini",
              "[Settings]\r\nINFC_LOG=on\r\nOnRadioEvery=2\r\nKeepJpeg=1\r\n");
    Open();
    QVERIFY(Find<QCheckBox>("keepJpegCheck")->isChecked());
    QTest::mouseClick(Find<QCheckBox>("keepJpegCheck"), Qt::LeftButton);
    QCOMPARE(ReadSetting("KeepJpeg"), std::string("0"));
    QVERIFY(Find<QTreeWidget>("infoList")->isHidden());
    QVERIFY(Find<QRadioButton>("consolidatedRadio")->isChecked());
    QCOMPARE(ReadSetting("OnRadioEvery"), std::string("0"));

    // Every change of the output field is stored at once, also the empty text.
    QLineEdit* output = Find<QLineEdit>("outputEdit");
    output->clear();
    QTest::keyClicks(output, "/o.pd");
    // keyClicks types one character at a time, and the setting matches the whole text after the
    // last key.
    QCOMPARE(ReadSetting("LastOutputPDF"), std::string("/o.pd"));
    output->clear();
    QCOMPARE(ReadSetting("LastOutputPDF"), std::string());
    QTest::mouseClick(Find<QRadioButton>("separateRadio"), Qt::LeftButton);
    QCOMPARE(ReadSetting("OnRadioEvery"), std::string("1"));
    QVERIFY(!output->isEnabled());

    chooser_->savePath = "/chosen/out.pdf";
    dialog_->OnBrowseOutput();
    QCOMPARE(output->text(), QString("/chosen/out.pdf"));
    QCOMPARE(ReadSetting("LastOutputPDF"), std::string("/chosen/out.pdf"));
    // An empty save path stands for a cancelled Browse. The field and the setting keep the earlier
    // choice, and the chooser was offered that choice as its starting point.
    chooser_->savePath.clear();
    dialog_->OnBrowseOutput();
    QCOMPARE(chooser_->lastInitial, QString("/chosen/out.pdf"));
    QCOMPARE(output->text(), QString("/chosen/out.pdf"));
  }

  // Expects rows sorted by full path in byte order, so "/o/b.jpg" comes first and "A" sorts before
  // "a". The repeated "/p/a.jpg" and "/q" are not added. paths keeps insertion order. Each row's
  // UserRole holds its index there: "/o/b.jpg" is index 5 and "/p/c.jpg" is index 0.
  void insertPathKeepsRowsSortedWithoutDuplicates() {
    Open();
    QTreeWidget* list = Find<QTreeWidget>("inputList");
    std::vector<std::string> paths;
    for (const char* path :
         {"/p/c.jpg", "/p/d.jpg", "/p/a.jpg", "/p/b.jpg", "/p/a.jpg", "/p/A.jpg", "/q", "/o/b.jpg"})
      InsertPath(list, path, paths);
    QCOMPARE(Column(list, 0), QStringList({"b.jpg", "A.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    QCOMPARE(paths, std::vector<std::string>(
                        {"/p/c.jpg", "/p/d.jpg", "/p/a.jpg", "/p/b.jpg", "/p/A.jpg", "/o/b.jpg"}));
    QList<qulonglong> data;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      data << list->topLevelItem(row)->data(0, Qt::UserRole).toULongLong();
    QCOMPARE(data, QList<qulonglong>({5, 4, 2, 3, 0, 1}));
  }

  // Rows come out sorted even though the chooser listed z.png first. AddfilesPath ends up as the
  // path of b.png.
  void addFilesAddFolderAndRemoveAll() {
    Open();
    QTreeWidget* list = Find<QTreeWidget>("inputList");
    AddFiles({*dir_ / "z.png", *dir_ / "b.png", *dir_ / "m.png"});
    QCOMPARE(Column(list, 0), QStringList({"b.png", "m.png", "z.png"}));
    QCOMPARE(ReadSetting("AddfilesPath"), *dir_ / "b.png");
    // A cancelled dialog leaves AddfilesPath as it was, and the next dialog is offered that stored
    // path.
    AddFiles({});  // cancelled
    QCOMPARE(ReadSetting("AddfilesPath"), *dir_ / "b.png");
    AddFiles({*dir_ / "c.png"});
    QCOMPARE(chooser_->lastInitial, QString::fromStdString(*dir_ / "b.png"));

    // Only x.jpg and y.jpeg are expected to be taken from this folder; z.txt is not added.
    std::filesystem::create_directory(*dir_ / "in");
    for (const char* name : {"x.jpg", "y.jpeg", "z.txt"})
      WriteFile(*dir_ / ("in/" + std::string(name)), "x");
    chooser_->folder = QString::fromStdString(*dir_ / "in");
    dialog_->OnAddFolder();
    // Rows sort by full path, so ".../in/x.jpg" falls between c.png and m.png because "in/" sorts
    // before "m.png".
    QCOMPARE(Column(list, 0), QStringList({"b.png", "c.png", "x.jpg", "y.jpeg", "m.png", "z.png"}));
    // LastInput is stored with a trailing slash, and that slashed form is what the next folder
    // dialog is offered.
    QCOMPARE(ReadSetting("LastInput"), *dir_ / "in/");
    chooser_->folder.clear();
    dialog_->OnAddFolder();
    QCOMPARE(chooser_->lastInitial, QString::fromStdString(*dir_ / "in/"));
    QCOMPARE(list->topLevelItemCount(), 6);

    Find<QTreeWidget>("infoList")->addTopLevelItem(new QTreeWidgetItem({"note"}));
    // Remove All empties both lists and the dialog's path vector. After that the next added row
    // gets index 0, so row indexes start over.
    QTest::mouseClick(Find<QPushButton>("removeAllButton"), Qt::LeftButton);
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(Find<QTreeWidget>("infoList")->topLevelItemCount(), 0);
    QVERIFY(dialog_->paths().empty());
    AddFiles({*dir_ / "q.png"});
    QCOMPARE(list->topLevelItem(0)->data(0, Qt::UserRole).toULongLong(), 0ull);
  }

  // The list shows file names only and selects row 0. OnOK opens the selected PDF. OnOpenDirectory
  // opens its folder, given with a trailing slash.
  void resultDialogOpensTheSelectedPdfOrItsFolder() {
    g_arrProducedPdfs = {"/a/z.pdf", "/b/a.pdf"};
    CDlgResult result;
    auto* list = result.findChild<QListWidget*>("m_lstFiles");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QString("z.pdf"));
    QCOMPARE(list->item(1)->text(), QString("a.pdf"));
    QCOMPARE(list->currentRow(), 0);
    list->setCurrentRow(1);
    result.OnOK();
    result.OnOpenDirectory();
    QCOMPARE(urls_.opened,
             QList<QUrl>({QUrl::fromLocalFile("/b/a.pdf"), QUrl::fromLocalFile("/b/")}));
    result.show();
    // Return on the dialog itself opens the PDF again (count 3) and leaves the dialog open. Escape
    // closes it.
    QTest::keyClick(&result, Qt::Key_Return);
    QVERIFY(result.isVisible());
    QCOMPARE(urls_.opened.size(), 3);
    QTest::keyClick(&result, Qt::Key_Escape);
    QVERIFY(!result.isVisible());

    // Enter on a focused Close closes, on a focused Open Directory opens the folder: both
    // used to open the PDF.
    result.show();
    QTest::keyClick(result.findChild<QPushButton*>("openDirectoryButton"), Qt::Key_Return);
    QCOMPARE(urls_.opened.last(), QUrl::fromLocalFile("/b/"));
    QTest::keyClick(result.findChild<QPushButton*>("closeButton"), Qt::Key_Return);
    QVERIFY(!result.isVisible());
    QCOMPARE(urls_.opened.size(), 4);
    // With no entry selected (a Ctrl+click clears it), nothing opens.
    list->clearSelection();
    result.OnOK();
    result.OnOpenDirectory();
    QCOMPARE(urls_.opened.size(), 4);

    // A name that is not UTF-8 reaches the desktop byte for byte.
    g_arrProducedPdfs = {"/p/caf\xe9.pdf"};
    CDlgResult odd;
    odd.OnOK();
    QCOMPARE(urls_.opened.last().toEncoded(), QByteArray("file:///p/caf%E9.pdf"));
  }

  // b.png is added as a path and then overwritten with text, so its row should read Failed while
  // the three real pictures succeed.
  void separateRunConvertsEachImageBesideIt() {
    Open();
    Find<QRadioButton>("separateRadio")->click();
    AddFiles({Image("a.png"), *dir_ / "b.png", Image("c.jpg", "JPEG"), Image("d.gif", "GIF")});
    WriteFile(*dir_ / "b.png", "not an image");
    const QList<int>& progress = RecordProgress();
    ModalCloser closer;
    ConvertAndWait();
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1),
             QStringList({"Success", "Failed", "Success", "Success"}));
    // With four rows the bar reaches 3 and then goes back to 0 when the run ends.
    QCOMPARE(progress, QList<int>({1, 2, 3, 0}));
    // Only successful rows produce PDFs, and each PDF sits beside its source with the extension
    // changed.
    QCOMPARE(closer.results, QList<QStringList>({{"a.pdf", "c.pdf", "d.pdf"}}));
    const auto decoded = brannock::testing::ReadPdf(*dir_ / "c.pdf");
    QCOMPARE(decoded.pages.size(), 1u);
    // With Keep JPEG off, c.jpg's page is stored with Flate rather than left as JPEG data.
    QCOMPARE(decoded.pages[0].image.filter, std::string("/FlateDecode"));
    QVERIFY(Entries(*dir_ / "tmp").empty());

    // A multi-page TIFF gives one PDF with all its pages, and one status.
    dialog_->OnRemoveAll();
    AddFiles({Document("scan.tif", 3)});
    ConvertAndWait();
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1), QStringList({"Success"}));
    const auto scan = brannock::testing::ReadPdf(*dir_ / "scan.pdf");
    // Three pages from Document(); page index 2 is 30 + 2 = 32 tall.
    QCOMPARE(scan.pages.size(), 3u);
    QCOMPARE(scan.pages[2].image.height, 32);
    QVERIFY(Entries(*dir_ / "tmp").empty());
    // After the run the controls return to their idle state. The output field stays disabled
    // because separate mode is still selected.
    QCOMPARE(Find<QLabel>("statusLabel")->text(), QString("Ready"));
    QVERIFY(!Find<QPushButton>("abortButton")->isEnabled());
    QVERIFY(Find<QPushButton>("convertButton")->isEnabled());
    QVERIFY(!Find<QLineEdit>("outputEdit")->isEnabled());
    QVERIFY(Find<QPushButton>("browseOutputButton")->isEnabled());

    // A one-image run left the bar busy: its range was 0..0, which Qt animates for ever.
    for (bool separate : {true, false}) {
      dialog_->OnRemoveAll();
      AddFiles({*dir_ / "a.png"});
      (separate ? Find<QRadioButton>("separateRadio") : Find<QRadioButton>("consolidatedRadio"))
          ->click();
      Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "one.pdf"));
      ConvertAndWait();
      QProgressBar* bar = Find<QProgressBar>("progressBar");
      // Checks that the bar keeps a non-empty range after a run of one image, in both modes, and
      // ends at 0.
      QVERIFY(bar->maximum() > bar->minimum());
      QCOMPARE(bar->value(), 0);
    }

    // With the check box, a JPEG's page keeps its data, in both modes.
    QCheckBox* keep = Find<QCheckBox>("keepJpegCheck");
    QCOMPARE(keep->text(), QString("Keep JPEG photos as they are (smaller PDF)"));
    keep->click();
    QCOMPARE(ReadSetting("KeepJpeg"), std::string("1"));
    for (bool separate : {true, false}) {
      dialog_->OnRemoveAll();
      // Rows sort as a.png then c.jpg. So in consolidated mode the last page of kept.pdf comes
      // from c.jpg, and in separate mode c.pdf has that one page.
      AddFiles({*dir_ / "c.jpg", *dir_ / "a.png"});
      (separate ? Find<QRadioButton>("separateRadio") : Find<QRadioButton>("consolidatedRadio"))
          ->click();
      Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "kept.pdf"));
      ConvertAndWait();
      const auto kept = brannock::testing::ReadPdf(*dir_ / (separate ? "c.pdf" : "kept.pdf"));
      QCOMPARE(kept.pages.size(), separate ? 1u : 2u);
      QCOMPARE(kept.pages.back().image.filter, std::string("/DCTDecode"));
      QVERIFY(Entries(*dir_ / "tmp").empty());
    }

    // The page size is stored as the console's word and used in both modes.
    QComboBox* pageSize = Find<QComboBox>("pageSizeCombo");
    QStringList captions;
    for (int i = 0; i < pageSize->count(); ++i) captions << pageSize->itemText(i);
    QCOMPARE(captions, QStringList({"Size of the first picture", "Size of each picture", "A4", "A3",
                                    "A5", "Letter", "Legal"}));
    QCOMPARE(pageSize->currentIndex(), 0);
    QCOMPARE(ReadSetting("PageSize"), std::string());
    pageSize->setCurrentIndex(pageSize->findText("Letter"));
    // The combo's caption "Letter" is stored as the lower-case word "letter".
    QCOMPARE(ReadSetting("PageSize"), std::string("letter"));
    for (bool separate : {true, false}) {
      dialog_->OnRemoveAll();
      AddFiles({*dir_ / "a.png"});
      (separate ? Find<QRadioButton>("separateRadio") : Find<QRadioButton>("consolidatedRadio"))
          ->click();
      Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "letter.pdf"));
      ConvertAndWait();
      const auto letter = brannock::testing::ReadPdf(*dir_ / (separate ? "a.pdf" : "letter.pdf"));
      QCOMPARE(letter.pages.size(), 1u);
      // The 40 by 30 picture is wider than tall, so the Letter page is 792 by 612 points.
      QCOMPARE(letter.pages[0].mediaBox[2], 792.0);  // landscape for a wide picture
      QCOMPARE(letter.pages[0].mediaBox[3], 612.0);
      QCOMPARE(letter.pages[0].placement[0], 40.0);
    }
    // Restored at the next start; a value this program does not know reads as the default
    // and stays in the file.
    Open();
    QCOMPARE(Find<QComboBox>("pageSizeCombo")->currentText(), QString("Letter"));
    // "b5" matches no entry. The combo falls back to index 0, and the unknown value stays in the
    // file because nothing rewrites it.
    WriteFile(*dir_ / "settings.ini", "[Settings]\r\nPageSize=b5\r\n");
    Open();
    QCOMPARE(Find<QComboBox>("pageSizeCombo")->currentIndex(), 0);
    QCOMPARE(ReadSetting("PageSize"), std::string("b5"));

    // Searchable and archival PDFs, in both modes; off until chosen.
    QCheckBox* text = Find<QCheckBox>("textCheck");
    QCheckBox* archival = Find<QCheckBox>("archivalCheck");
    QComboBox* language = Find<QComboBox>("textLanguageCombo");
    QCOMPARE(text->text(), QString("Make text searchable"));
    QCOMPARE(archival->text(), QString("Archival PDF (PDF/A-1b)"));
    // Both boxes start unchecked with the language combo disabled, while the combo already shows
    // English.
    QVERIFY(!text->isChecked() && !archival->isChecked() && !language->isEnabled());
    QCOMPARE(language->currentText(), QString("English (eng)"));
    text->click();
    archival->click();
    // Checking the text box stores the language code. Checking the archival box stores 1.
    QCOMPARE(ReadSetting("TextLanguage"), std::string("eng"));
    QCOMPARE(ReadSetting("Archival"), std::string("1"));
    // The rendered text picture is made in a scratch folder and copied into dir_, so separate mode
    // writes text-scan.pdf beside it.
    brannock::testing::TempDir scratch;
    const std::string textScan = *dir_ / "text-scan.png";
    std::filesystem::copy_file(
        brannock::testing::MakeTextPicture(scratch, {"Invoice 4711 dated 12 March 2024"}),
        textScan);
    for (bool separate : {true, false}) {
      dialog_->OnRemoveAll();
      AddFiles({textScan});
      (separate ? Find<QRadioButton>("separateRadio") : Find<QRadioButton>("consolidatedRadio"))
          ->click();
      Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "found.pdf"));
      ConvertAndWait();
      const std::string pdf = *dir_ / (separate ? "text-scan.pdf" : "found.pdf");
      QVERIFY(brannock::testing::RunCommand("pdftotext '" + pdf + "' -").find("Invoice 4711") !=
              std::string::npos);
      QVERIFY(ReadFile(pdf).find("/GTS_PDFA1") != std::string::npos);
    }
    Open();
    QVERIFY(Find<QCheckBox>("textCheck")->isChecked());
    QVERIFY(Find<QCheckBox>("archivalCheck")->isChecked());
    Find<QCheckBox>("textCheck")->click();
    // Unchecking the text box clears TextLanguage to an empty value.
    QCOMPARE(ReadSetting("TextLanguage"), std::string());
  }

  void consolidatedRunMakesOnePdfInRowOrder() {
    Open();
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "all.pdf"));
    // Added in two batches, a third and fourth file after c and d. Rows still sort a.tif, b.pcx,
    // c.png, d.bmp.
    AddFiles({Image("c.png", "PNG", 3), Image("d.bmp", "BMP", 4)});
    AddFiles({Image("a.tif", "TIFF", 1), Image("b.pcx", "PCX", 2)});
    const QList<int>& progress = RecordProgress();
    ModalCloser closer;
    ConvertAndWait();
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1),
             QStringList({"Added", "Added", "Added", "Added"}));
    // Four rows give the values 1 through 6 before the reset to 0.
    QCOMPARE(progress, QList<int>({1, 2, 3, 4, 5, 6, 0}));
    QCOMPARE(closer.results, QList<QStringList>({{"all.pdf"}}));
    const auto pdf = brannock::testing::ReadPdf(*dir_ / "all.pdf");
    QCOMPARE(pdf.pages.size(), 4u);
    // Pages follow the rows (a, b, c, d), not the order of addition.
    const auto first = samples::MakePicture(40, 30, 3, 1);
    QCOMPARE(pdf.pages[0].image.samples, std::string(first.samples.begin(), first.samples.end()));
    QVERIFY(Entries(*dir_ / "tmp").empty());
  }

  void earlyChecksShowMessagesAndChangeNothing() {
    Open();
    ModalCloser closer;
    // An empty input list gives the same message in both modes and starts no run.
    ConvertAndWait();
    Find<QRadioButton>("separateRadio")->click();
    ConvertAndWait();
    QCOMPARE(closer.messages, QStringList({"Please add some image files first.",
                                           "Please add some image files first."}));
    Find<QRadioButton>("consolidatedRadio")->click();
    AddFiles({Image("a.png")});
    // Tests an empty output field and a path under a folder that does not exist. Each must give
    // the message, move focus to the output field, leave the row status blank and keep the
    // controls enabled.
    for (const QString& output : {QString(), QString::fromStdString(*dir_ / "no/such/out.pdf")}) {
      Find<QLineEdit>("outputEdit")->setText(output);
      dialog_->show();
      ConvertAndWait();
      QCOMPARE(closer.messages.last(), QString("Output PDF could not be created."));
      QCOMPARE(dialog_->focusWidget(), Find<QLineEdit>("outputEdit"));
      QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1), QStringList({""}));
      QVERIFY(Find<QPushButton>("convertButton")->isEnabled());
      QVERIFY(Find<QPushButton>("addFilesButton")->isEnabled());
    }
    QCOMPARE(closer.messages.size(), 4);

    // A stored language whose data went away still shows, and no run starts without it.
    WriteFile(*dir_ / "settings.ini", "[Settings]\r\nTextLanguage=xyz\r\n");
    Open();
    QCOMPARE(Find<QComboBox>("textLanguageCombo")->currentText(), QString("xyz"));
    AddFiles({Image("a.png")});
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "out.pdf"));
    for (QRadioButton* mode :
         {Find<QRadioButton>("separateRadio"), Find<QRadioButton>("consolidatedRadio")}) {
      mode->click();
      ConvertAndWait();
      QCOMPARE(closer.messages.last(),
               QString("The text cannot be read: no data for the language \"xyz\" is installed."));
    }
    QVERIFY(!brannock::testing::FileExists(*dir_ / "out.pdf") &&
            !brannock::testing::FileExists(*dir_ / "a.pdf"));
  }

  void abortDuringTheSecondOfFiveFiles() {
    Open();
    Find<QRadioButton>("separateRadio")->click();
    std::vector<std::string> images;
    for (int i = 0; i < 5; ++i) images.push_back(Image(std::to_string(i) + ".png", "PNG", i));
    AddFiles(images);
    Gate gate;
    // A plain int is enough here because the test reads it only after the run has finished.
    int calls = 0;
    dialog_->converters().convertSingle = [&](const std::string& path,
                                              const ConversionChoices& choices) {
      // The second conversion parks on the gate before converting, so Abort is pressed while file
      // 1 is in progress.
      if (++calls == 2) gate.Arrive();
      return ConvertSingleImage(path, choices);
    };
    ModalCloser closer;
    QSignalSpy finished(dialog_.get(), &CBrannockDlg::RunFinished);
    dialog_->OnConvert();
    QVERIFY(!Find<QPushButton>("convertButton")->isEnabled());
    QTRY_VERIFY(gate.Arrived());
    QVERIFY(Find<QPushButton>("abortButton")->isEnabled());
    // Enter on the focused Abort aborts (it used to start nothing and abort nothing).
    Find<QPushButton>("abortButton")->setFocus();
    QTest::keyClick(Find<QPushButton>("abortButton"), Qt::Key_Return);
    // Abort puts the run in kStopping. The file in progress still finishes once the gate opens.
    QVERIFY(dialog_->runState() == RunState::kStopping);
    gate.Open();
    QVERIFY(finished.wait(30000));
    // Rows 0 and 1 succeed and rows 2-4 are never started, so their status stays blank and only
    // two PDFs are reported.
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1),
             QStringList({"Success", "Success", "", "", ""}));
    QCOMPARE(closer.results, QList<QStringList>({{"0.pdf", "1.pdf"}}));
  }

  // A row whose image could not be used said "Added" although it got no page.
  void consolidatedRowsTellTheTruth() {
    Open();
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "out.pdf"));
    // b.jpg is listed and then filled with bytes that are no picture. Its row must read Failed,
    // and the PDF gets two pages instead of three.
    AddFiles({Image("a.png"), *dir_ / "b.jpg", Image("c.png")});
    WriteFile(*dir_ / "b.jpg", "no picture");
    ModalCloser closer;
    ConvertAndWait();
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1), QStringList({"Added", "Failed", "Added"}));
    QCOMPARE(brannock::testing::ReadPdf(*dir_ / "out.pdf").pages.size(), 2u);

    // Each page of a multi-page TIFF, in its row's place; its row keeps one status.
    dialog_->OnRemoveAll();
    // z.png is added before it exists and copied in before the run. Rows a.png, m.tif, z.png give
    // 1 + 3 + 1 = 5 pages.
    AddFiles({*dir_ / "a.png", Document("m.tif", 3), *dir_ / "z.png"});
    std::filesystem::copy_file(*dir_ / "c.png", *dir_ / "z.png");
    ConvertAndWait();
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1), QStringList({"Added", "Added", "Added"}));
    const auto pages = brannock::testing::ReadPdf(*dir_ / "out.pdf").pages;
    QCOMPARE(pages.size(), 5u);
    // pages[1..3] are m.tif's pages 0..2, so pages[3] is its third page, 32 tall. pages[4] comes
    // from z.png.
    QCOMPARE(pages[3].image.height, 32);
    QCOMPARE(pages[4].image.colourSpace, std::string("/DeviceRGB"));
    QVERIFY(Entries(*dir_ / "tmp").empty());

    // Nothing usable: no PDF, and the empty file the output test made is gone again.
    dialog_->OnRemoveAll();
    AddFiles({*dir_ / "b.jpg"});
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "new.pdf"));
    // With no usable image, new.pdf must not remain, and an existing out.pdf must keep its bytes.
    // No result dialog is counted for either run.
    ConvertAndWait();
    QVERIFY(!brannock::testing::FileExists(*dir_ / "new.pdf"));
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "out.pdf"));
    const std::string before = ReadFile(*dir_ / "out.pdf");
    ConvertAndWait();
    QCOMPARE(ReadFile(*dir_ / "out.pdf"), before);
    QCOMPARE(closer.results.size(), 2);

    // A document past the PDF library's size limit showed nothing at all; it is known while
    // staging, and a box says why.
    SetMaxPdfBytesForTesting(1000);
    dialog_->OnRemoveAll();
    AddFiles({*dir_ / "a.png", *dir_ / "c.png"});
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "big.pdf"));
    ConvertAndWait();
    SetMaxPdfBytesForTesting(0);
    QCOMPARE(closer.messages,
             QStringList({"The PDF would be larger than 2 GB; convert fewer images at once."}));
    QVERIFY(!brannock::testing::FileExists(*dir_ / "big.pdf"));
    QVERIFY(Entries(*dir_ / "tmp").empty());
    QCOMPARE(closer.results.size(), 2);
  }

  // Closing during a run used to leave the worker using a dialog that was gone.
  void closingDuringARunFinishesCleanlyWithoutResults() {
    Open();
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "out.pdf"));
    AddFiles({Image("a.png"), Image("b.png"), Image("c.png")});
    Gate gate;
    // An atomic counter, because staging calls come from several threads.
    std::atomic<int> calls = 0;  // staging runs on several threads
    dialog_->converters().stageImage = [&](const std::string& path, JpegHandling jpegs) {
      const std::vector<std::string> staged = StageImagePages(path, jpegs);
      // The second staging call parks the run while the test presses Escape.
      if (++calls == 2) gate.Arrive();
      return staged;
    };
    ModalCloser closer;
    dialog_->show();
    // Spies on QDialog::finished, which Escape triggers, rather than RunFinished.
    QSignalSpy finished(dialog_.get(), &QDialog::finished);
    dialog_->OnConvert();
    QTRY_VERIFY(gate.Arrived());
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QVERIFY(!dialog_->isVisible());  // at once, even while the worker still works
    gate.Open();
    QVERIFY(finished.wait(30000));
    QVERIFY(!dialog_->isVisible());
    // After the worker ends, the run state is idle again. No result box appeared, staging files
    // are gone and no output PDF was written.
    QVERIFY(dialog_->runState() == RunState::kIdle);
    QVERIFY(closer.results.isEmpty());
    QVERIFY(Entries(*dir_ / "tmp").empty());
    QVERIFY(!brannock::testing::FileExists(*dir_ / "out.pdf"));
  }

  void hostileSettingsAndPlacesKeepTheDialogUsable() {
    // A folder where settings.ini should be: every key reads empty, nothing is written.
    std::filesystem::create_directory(*dir_ / "settings.ini");
    Open();
    QVERIFY(Find<QRadioButton>("consolidatedRadio")->isChecked());
    QVERIFY(std::filesystem::is_directory(*dir_ / "settings.ini"));
    std::filesystem::remove(*dir_ / "settings.ini");

    // Binary junk with a valid line in it.
    std::string junk(3000, '\0');
    // The filler bytes are i * 37 truncated to char. The one readable section in between uses bare
    // LF line ends and must still be read.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 37);
    WriteFile(*dir_ / "settings.ini", junk + "\n[Settings]\nOnRadioEvery=1\n" + junk);
    Open();
    QVERIFY(Find<QRadioButton>("separateRadio")->isChecked());

    // An output field naming a folder cannot be created.
    Find<QRadioButton>("consolidatedRadio")->click();
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(dir_->path()));
    AddFiles({Image("a.png")});
    ModalCloser closer;
    ConvertAndWait();
    QCOMPARE(closer.messages, QStringList({"Output PDF could not be created."}));

    // A FIFO or a device as the output: refused, never opened (a FIFO would block the run
    // for ever, with Abort off and the window impossible to close).
    mkfifo((*dir_ / "pipe.pdf").c_str(), 0644);
    for (const std::string& place : {*dir_ / "pipe.pdf", std::string("/dev/null")}) {
      Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(place));
      QSignalSpy finished(dialog_.get(), &CBrannockDlg::RunFinished);
      dialog_->OnConvert();
      // A shorter limit than other runs, since these are refused before any image is converted.
      QVERIFY(finished.wait(10000));
      QCOMPARE(closer.messages.last(), QString("Output PDF could not be created."));
    }
    struct stat info;
    QVERIFY(lstat((*dir_ / "pipe.pdf").c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    QCOMPARE(closer.messages.size(), 3);

    // An output path read from the settings that is not UTF-8 keeps its bytes.
    WriteSetting("LastOutputPDF", *dir_ / "caf\xe9.pdf");
    Open();
    QCOMPARE(ReadSetting("LastOutputPDF"), *dir_ / "caf\xe9.pdf");
  }

  // Enter on a focused push button pressed Convert, which could overwrite the output PDF.
  void enterPressesTheFocusedButton() {
    Open();
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    const std::string output = *dir_ / "out.pdf";
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(output));
    AddFiles({Image("a.png")});
    // Return on each focused push button triggers only that button: Remove All empties the list,
    // Add Files adds from the chooser, Browse sets the field. No run starts and no output file
    // appears.
    QTest::keyClick(Find<QPushButton>("removeAllButton"), Qt::Key_Return);
    QCOMPARE(Find<QTreeWidget>("inputList")->topLevelItemCount(), 0);
    chooser_->files = {QString::fromStdString(*dir_ / "a.png")};
    QTest::keyClick(Find<QPushButton>("addFilesButton"), Qt::Key_Return);
    QCOMPARE(Find<QTreeWidget>("inputList")->topLevelItemCount(), 1);
    chooser_->savePath = QString::fromStdString(*dir_ / "chosen.pdf");
    QTest::keyClick(Find<QPushButton>("browseOutputButton"), Qt::Key_Return);
    QCOMPARE(Find<QLineEdit>("outputEdit")->text(), chooser_->savePath);
    QVERIFY(dialog_->runState() == RunState::kIdle);
    QVERIFY(!brannock::testing::FileExists(output));
    // Anywhere else, Enter is Convert.
    ModalCloser closer;
    QSignalSpy finished(dialog_.get(), &CBrannockDlg::RunFinished);
    // Return in the line edit starts a run, which writes to the path Browse chose just before.
    QTest::keyClick(Find<QLineEdit>("outputEdit"), Qt::Key_Return);
    QVERIFY(finished.wait(30000));
    QCOMPARE(closer.results, QList<QStringList>({{"chosen.pdf"}}));
  }

  // Remove All right after Convert emptied the list under the worker (a crash): only
  // Convert was disabled before the worker started.
  void everyControlIsDisabledBeforeTheWorkerStarts() {
    Open();
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "out.pdf"));
    AddFiles({Image("a.png"), Image("b.png"), Image("c.png")});
    ModalCloser closer;
    QSignalSpy finished(dialog_.get(), &CBrannockDlg::RunFinished);
    // Remove All is clicked right after OnConvert returns. With every control already disabled,
    // the click does nothing and all three rows later read Added.
    dialog_->OnConvert();
    QTest::mouseClick(Find<QPushButton>("removeAllButton"), Qt::LeftButton);
    for (const char* name : {"convertButton", "addFilesButton", "addFolderButton",
                             "removeAllButton", "browseOutputButton"})
      QVERIFY2(!Find<QPushButton>(name)->isEnabled(), name);
    QVERIFY(!Find<QLineEdit>("outputEdit")->isEnabled());
    QVERIFY(!Find<QRadioButton>("separateRadio")->isEnabled());
    QVERIFY(!Find<QCheckBox>("keepJpegCheck")->isEnabled());
    for (const char* name : {"pageSizeCombo", "textLanguageCombo"})
      QVERIFY2(!Find<QComboBox>(name)->isEnabled(), name);
    for (const char* name : {"textCheck", "archivalCheck"})
      QVERIFY2(!Find<QCheckBox>(name)->isEnabled(), name);
    // The Exit action is disabled too, while Abort stays enabled as the only way to act on the
    // run.
    QVERIFY(!Find<QAction>("actionExit")->isEnabled());
    QVERIFY(Find<QPushButton>("abortButton")->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(Column(Find<QTreeWidget>("inputList"), 1), QStringList({"Added", "Added", "Added"}));
  }

  void dropsAndCommandLinesAddFilesAndFolders() {
    Open();
    QTreeWidget* list = Find<QTreeWidget>("inputList");
    Image("a.png");
    Image("caf\xe9.png");
    WriteFile(*dir_ / "notes.txt", "not a picture");
    std::filesystem::create_directory(*dir_ / "in");
    WriteFile(*dir_ / "in/x.JPG", "x");
    WriteFile(*dir_ / "in/y.txt", "y");
    const std::string settings = ReadFile(*dir_ / "settings.ini");
    // The URI list has a comment line, a text file, a folder, a name with a non-UTF-8 byte, an
    // https link and a.png. Only a.png, that name and the folder's x.JPG are expected to be added.
    const QByteArray uris = "# a comment\r\n" + FileUrl(*dir_ / "notes.txt") + "\r\n" +
                            FileUrl(*dir_ / "in") + "\r\n" + FileUrl(*dir_ / "caf\xe9.png") +
                            "\r\nhttps://example.org/b.png\r\n" + FileUrl(*dir_ / "a.png") + "\r\n";
    QCOMPARE(DropOn(list->viewport(), uris), std::make_pair(true, true));
    QCOMPARE(dialog_->paths().size(), 3u);
    QCOMPARE(Column(list, 0).size(), 3);
    // PathOfRow looks a row's path up through its index. Rows are sorted by path, so a.png comes
    // before the other name and "in/x.JPG" comes last.
    QCOMPARE(PathOfRow(list, 0, dialog_->paths()), *dir_ / "a.png");
    QCOMPARE(PathOfRow(list, 1, dialog_->paths()), *dir_ / "caf\xe9.png");  // bytes kept
    QCOMPARE(PathOfRow(list, 2, dialog_->paths()), *dir_ / "in/x.JPG");
    QCOMPARE(ReadFile(*dir_ / "settings.ini"), settings);  // a drop changes no setting

    // The Delete key removes the selected rows; the rest point at their paths again.
    AddFiles({*dir_ / "b.png"});
    // With b.png added, the rows are a.png, b.png, the non-UTF-8 name and x.JPG. Rows 0 and 2 are
    // selected for deletion.
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Column(list, 0), QStringList({"b.png", "x.JPG"}));
    // The remaining rows are renumbered 0 and 1, and the path vector is compacted to match.
    for (int row = 0; row < 2; ++row)
      QCOMPARE(list->topLevelItem(row)->data(0, Qt::UserRole).toULongLong(), qulonglong(row));
    QCOMPARE(dialog_->paths(), std::vector<std::string>({*dir_ / "b.png", *dir_ / "in/x.JPG"}));

    // Files named on the command line go the same way.
    dialog_->AddDroppedPaths({*dir_ / "a.png", *dir_ / "notes.txt", *dir_ / "missing.png"});
    QCOMPARE(Column(list, 0), QStringList({"a.png", "b.png", "x.JPG", "missing.png"}));  // by path

    // During a run, drops are refused and the list stays as it is.
    Gate gate;
    dialog_->converters().stageImage = [&](const std::string& path, JpegHandling jpegs) {
      // Every staging call parks here until the gate opens, so the drop and the Delete key below
      // happen during the run.
      gate.Arrive();
      return StageImagePages(path, jpegs);
    };
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "out.pdf"));
    ModalCloser closer;
    QSignalSpy finished(dialog_.get(), &CBrannockDlg::RunFinished);
    dialog_->OnConvert();
    QTRY_VERIFY(gate.Arrived());
    QCOMPARE(DropOn(list->viewport(), FileUrl(*dir_ / "caf\xe9.png")),
             std::make_pair(false, false));
    QTest::keyClick(list, Qt::Key_Delete);
    // Delete during the run leaves all four rows in place.
    QCOMPARE(list->topLevelItemCount(), 4);
    gate.Open();
    QVERIFY(finished.wait(30000));
  }

  void fiveThousandRowsStayUsable() {
    Open();
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i)
      paths.push_back(*dir_ / ("img" + std::to_string(4999 - i) + ".png"));
    AddFiles(paths);
    QTreeWidget* list = Find<QTreeWidget>("inputList");
    QCOMPARE(list->topLevelItemCount(), 5000);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("img0.png"));
    // Converting: staging is replaced by a quick step, the rows and the assembly are real.
    dialog_->converters().stageImage = [](const std::string&, JpegHandling) {
      return std::vector<std::string>();
    };
    Find<QLineEdit>("outputEdit")->setText(QString::fromStdString(*dir_ / "all.pdf"));
    ModalCloser closer;
    ConvertAndWait();
    QCOMPARE(Column(list, 1).count("Failed"), 5000);
    QTest::mouseClick(Find<QPushButton>("removeAllButton"), Qt::LeftButton);
    QCOMPARE(list->topLevelItemCount(), 0);
  }

  void aboutBoxOpensOnceFromMenuAndHelpKey() {
    Open();
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    int opened = 0, nested = 0;
    // keyClick with F1 returns only after the About box closes, so this timer does its work inside
    // the box's own loop.
    QTimer::singleShot(50, [&] {
      opened += dialog_->aboutDialog().isVisible();
      // F1 inside the box must not open a second box; the active modal widget is still the same
      // About dialog.
      QTest::keyClick(&dialog_->aboutDialog(), Qt::Key_F1);  // must not open a second one
      nested += QApplication::activeModalWidget() == &dialog_->aboutDialog();
      QTest::keyClick(&dialog_->aboutDialog(), Qt::Key_Escape);
    });
    QTest::keyClick(dialog_.get(), Qt::Key_F1);
    QCOMPARE(opened, 1);
    QCOMPARE(nested, 1);
    QCOMPARE(dialog_->aboutDialog().result(), int(QDialog::Rejected));
    // Return accepts the box, so its result switches from Rejected to Accepted.
    QTimer::singleShot(50, [&] { QTest::keyClick(&dialog_->aboutDialog(), Qt::Key_Return); });
    Find<QAction>("actionAbout")->trigger();
    QCOMPARE(dialog_->aboutDialog().result(), int(QDialog::Accepted));

    // Closed while the link was hovered, the box opens again with the link in its normal look.
    CHyperLink* link = dialog_->aboutDialog().link();
    bool hoveredBefore = false, hoveredAfter = true;
    // The box is closed while the link still counts as hovered. The next opening must show it
    // unhovered.
    QTimer::singleShot(50, [&] {
      QMouseEvent move(QEvent::MouseMove, QPointF(4, 4), link->mapToGlobal(QPointF(4, 4)),
                       Qt::NoButton, Qt::NoButton, {});
      QApplication::sendEvent(link, &move);
      hoveredBefore = link->IsHover();
      QTest::keyClick(&dialog_->aboutDialog(), Qt::Key_Escape);
    });
    dialog_->OnAbout();
    QTimer::singleShot(50, [&] {
      hoveredAfter = link->IsHover();
      QTest::keyClick(&dialog_->aboutDialog(), Qt::Key_Escape);
    });
    dialog_->OnAbout();
    QVERIFY(hoveredBefore);
    QVERIFY(!hoveredAfter);
  }

  void linkLooksFollowThePointerAndClicksOpenIt() {
    CAboutDlg about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    CHyperLink* link = about.link();
    const QFontMetrics metrics(link->font());
    // 14 is the font's full line height, which the link's size is built from.
    QCOMPARE(metrics.height(), 14);  // the character cell, not the em height
    // The link is sized to its text advance plus 6, and its line height plus 3.
    QCOMPARE(link->size(),
             QSize(metrics.horizontalAdvance(link->text()) + 6, metrics.height() + 3));
    QCOMPARE(link->URL(), QString("https://brannock.dev/"));

    const auto colours = [&] {
      const QImage image = link->grab().toImage();
      QSet<QRgb> found;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) found.insert(image.pixel(x, y) & 0xFFFFFF);
      return found;
    };
    const auto underlined = [&](QRgb colour) {
      const QImage image = link->grab().toImage();
      // The underline is checked on the pixel row at the font height, from x = 1 to the end of the
      // text.
      const int y = metrics.height();
      for (int x = 1; x < metrics.horizontalAdvance(link->text()); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != colour) return false;
      return true;
    };
    // At rest the link shows blue, no red, and no underline.
    QVERIFY(colours().contains(0x0000FF));
    QVERIFY(!colours().contains(0xFF0000));
    QVERIFY(!underlined(0x0000FF));

    QSignalSpy clicked(link, &CHyperLink::clicked);
    const QPoint inside(4, 4);
    QTest::mouseMove(link, inside);
    QTRY_VERIFY(link->IsHover());
    // Hovering turns it red and underlined. Pressing turns the underline to qRgb(200, 0, 225).
    QVERIFY(colours().contains(0xFF0000));
    QVERIFY(underlined(0xFF0000));
    QTest::mousePress(link, Qt::LeftButton, {}, inside);
    QVERIFY(underlined(qRgb(200, 0, 225) & 0xFFFFFF));
    // A release inside the link opens the URL once, emits clicked once, and keeps the hover state.
    QTest::mouseRelease(link, Qt::LeftButton, {}, inside);
    QCOMPARE(urls_.opened, QList<QUrl>({QUrl("https://brannock.dev/")}));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(link->IsHover());

    // A double click arrives as press, release, double-click press, release.
    QTest::mouseClick(link, Qt::LeftButton, {}, inside);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(inside),
                       link->mapToGlobal(QPointF(inside)), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(link, &second);
    QTest::mouseRelease(link, Qt::LeftButton, {}, inside);
    QCOMPARE(urls_.opened.size(), 3);

    QTest::mousePress(link, Qt::LeftButton, {}, inside);
    // A press inside and a release outside opens nothing, clears the hover and restores the blue
    // text.
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 30, 40));
    QCOMPARE(urls_.opened.size(), 3);
    QVERIFY(!link->IsHover());
    QVERIFY(colours().contains(0x0000FF));
  }

  void linkToolTipWaitsThenShowsForAWhile() {
    CAboutDlg about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    CHyperLink* link = about.link();
    // The cursor is also moved over the link, so the real pointer matches the synthetic enter
    // event.
    QCursor::setPos(link->mapToGlobal(QPoint(4, 4)));
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), link->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(link, &enter);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 3000);
    const qint64 shown = clock.elapsed();
    // The tooltip must appear between 1.1 and 1.7 s after entering; the window leaves room for
    // timer delays.
    QVERIFY2(shown >= 1100 && shown < 1700, qPrintable(QString::number(shown)));
    QCOMPARE(QToolTip::text(), QString("https://brannock.dev/"));
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 4000);
    const qint64 hidden = clock.elapsed() - shown;
    // It then stays for between 1.3 and 2.5 s before hiding.
    QVERIFY2(hidden >= 1300 && hidden < 2500, qPrintable(QString::number(hidden)));
  }
};

// QTEST_MAIN creates the QApplication and runs each private slot in turn. gui_test.moc supplies
// the meta-object code for the Q_OBJECT classes defined in this file.
QTEST_MAIN(GuiTest)
#include "gui_test.moc"
