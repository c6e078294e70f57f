/*
 * The main dialog gathers input files and conversion choices, writes each choice to the settings
 * as it changes, and runs the conversion on a worker thread. The constructor wires every control
 * and OnInitDialog restores the stored choices into the widgets. OnConvert copies the choices into
 * m_choices, locks the controls and starts a thread running either the separate or the
 * consolidated worker, which reads and updates the dialog through the methods at the end, each run
 * on the interface thread. m_runState and g_bKeepRunning are shared with the worker: Abort,
 * closing and the destructor clear g_bKeepRunning, and a close during a run only hides the window
 * until the queued OnWorkerFinished joins the thread, re-enables the controls and then closes.
 */
#include "brannock_dlg.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTreeWidget>

#include "artwork.h"
#include "conversion_workers.h"
#include "image_staging.h"
#include "input_list.h"
#include "interface_thread.h"
#include "path_text.h"
#include "program_paths.h"
#include "settings_store.h"
#include "text_recognition.h"
#include "ui_brannock_dlg.h"

using namespace brannock;

// The default paths: the settings file and staging folder as SettingsFilePath and
// StagingFolderPath give them.
DialogPaths DialogPaths::BesideProgram() { return {SettingsFilePath(), StagingFolderPath()}; }

// OnInitDialog must come last: it uses widgets that setupUi creates, and it calls handlers
// connected above.
CBrannockDlg::CBrannockDlg(QWidget* parent, DialogPaths paths)
    : QDialog(parent),
      ui(std::make_unique<Ui::CBrannockDlg>()),
      m_dlgAbout(this),
      m_chooser(std::make_unique<FileChooser>()),
      m_converters{ConvertSingleImage, StageImagePages} {
  ui->setupUi(this);
  // Hands the form's menu bar to the dialog's layout, which places it above the other widgets.
  layout()->setMenuBar(ui->menuBar);
  // Title, system menu, minimise and close only, with no maximise, which suits the fixed size set
  // in OnInitDialog.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(ProgramIcon());

  connect(ui->addFilesButton, &QPushButton::clicked, this, &CBrannockDlg::OnAddFiles);
  connect(ui->addFolderButton, &QPushButton::clicked, this, &CBrannockDlg::OnAddFolder);
  connect(ui->removeAllButton, &QPushButton::clicked, this, &CBrannockDlg::OnRemoveAll);
  connect(ui->separateRadio, &QRadioButton::clicked, this, &CBrannockDlg::OnRadioSeparate);
  connect(ui->consolidatedRadio, &QRadioButton::clicked, this, &CBrannockDlg::OnRadioConsolidated);
  connect(ui->outputEdit, &QLineEdit::textChanged, this, &CBrannockDlg::OnChangeOutput);
  connect(ui->keepJpegCheck, &QCheckBox::toggled, this, &CBrannockDlg::OnKeepJpegToggled);
  connect(ui->browseOutputButton, &QPushButton::clicked, this, &CBrannockDlg::OnBrowseOutput);
  connect(ui->convertButton, &QPushButton::clicked, this, &CBrannockDlg::OnConvert);
  connect(ui->abortButton, &QPushButton::clicked, this, &CBrannockDlg::OnAbort);
  connect(ui->actionExit, &QAction::triggered, this, &CBrannockDlg::OnExit);
  connect(ui->actionAbout, &QAction::triggered, this, &CBrannockDlg::OnAbout);
  // Every help request, F1 included and also from inside the About box, opens the About box.
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  help->setContext(Qt::ApplicationShortcut);
  connect(help, &QShortcut::activated, this, &CBrannockDlg::OnAbout);
  // The list takes drops and the Delete key itself (see input_list.cpp).
  ui->inputList->setAcceptDrops(true);
  // Drops arrive at the viewport and key presses at the list widget, so both carry the filter.
  ui->inputList->viewport()->installEventFilter(this);
  ui->inputList->installEventFilter(this);

  OnInitDialog(paths);
}

CBrannockDlg::~CBrannockDlg() {
  if (m_worker.joinable()) {
    // The worker may be waiting for this thread: keep serving it until it is done.
    g_bKeepRunning = false;
    m_closeRequested = true;
    // OnWorkerFinished arrives as a queued call among these events; it joins the thread before
    // setting kIdle, so the std::thread member is never destroyed while joinable, which would end
    // the program.
    while (m_runState != RunState::kIdle)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

void CBrannockDlg::OnInitDialog(const DialogPaths& paths) {
  // The paths go into the globals before anything below reads or writes a setting.
  g_strSettingsPath = paths.settingsFile;
  g_strTempDir = paths.stagingFolder;

  std::string output = ReadSetting("LastOutputPDF");
  // With no stored output the default is output.pdf in the Documents folder; if Qt reports no
  // Documents folder, the field starts empty.
  if (output.empty()) {
    std::string documents =
        TextToPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!documents.empty()) {
      AddTrailingBackslash(documents);
      output = documents + "output.pdf";
    }
  }
  // m_outputBytes is set before setText so that OnChangeOutput finds the shown text equal to
  // PathToText of these bytes and keeps them as read.
  m_outputBytes = output;
  ui->outputEdit->setText(PathToText(output));
  // setText stores only a change; the value shown is stored in any case.
  OnChangeOutput();

  ui->progressBar->setRange(0, 100);
  ui->consolidatedRadio->setChecked(true);

  // The size is fixed with the information list in place; hidden, it leaves its room to
  // the input list.
  setFixedSize(sizeHint());
  // The layout is applied at once so pictureLabel has its final size when SidePicture draws for
  // it.
  layout()->activate();
  ui->pictureLabel->setPixmap(SidePicture(ui->pictureLabel->size()));
  // The information list shows only when the setting is exactly "ON".
  ui->infoList->setVisible(ReadSetting("INFC_LOG") == "ON");

  ui->inputList->setColumnWidth(0, 270);
  ui->inputList->setColumnWidth(1, 80);
  ui->inputList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  ui->infoList->setColumnWidth(0, 400);

  ui->keepJpegCheck->setChecked(ReadSetting("KeepJpeg") == "1");
  const std::pair<PageSize, const char*> pageSizes[] = {
      {PageSize::kFirstPicture, "Size of the first picture"},
      {PageSize::kPicture, "Size of each picture"},
      {PageSize::kA4, "A4"},
      {PageSize::kA3, "A3"},
      {PageSize::kA5, "A5"},
      {PageSize::kLetter, "Letter"},
      {PageSize::kLegal, "Legal"},
  };
  // Each item's data is the word that is stored in the settings and looked up again below.
  for (const auto& [size, caption] : pageSizes)
    ui->pageSizeCombo->addItem(caption, QString::fromLatin1(PageSizeWord(size)));
  // A value this program does not know reads as the default and stays in the file as it is.
  PageSize pageSize = PageSize::kFirstPicture;
  ParsePageSize(ReadSetting("PageSize"), pageSize);
  ui->pageSizeCombo->setCurrentIndex(
      ui->pageSizeCombo->findData(QString::fromLatin1(PageSizeWord(pageSize))));
  // Connected only after the stored size is selected, so restoring writes nothing back and an
  // unknown stored value is left in the file.
  connect(ui->pageSizeCombo, &QComboBox::currentIndexChanged, this,
          &CBrannockDlg::OnPageSizeChanged);

  // The installed languages by name; a stored language whose data went away still shows,
  // so that the choice is not lost, and the run then says what is missing.
  const std::string language = ReadSetting("TextLanguage");
  for (const std::string& code : InstalledTextLanguages())
    ui->textLanguageCombo->addItem(QString::fromStdString(TextLanguageName(code)),
                                   QString::fromStdString(code));
  const QString stored = QString::fromStdString(language);
  // The missing language is listed by its code, as both caption and data.
  if (!language.empty() && ui->textLanguageCombo->findData(stored) < 0)
    ui->textLanguageCombo->addItem(stored, stored);
  // With no stored language, "eng" is chosen when installed, else the first entry (findData gives
  // -1, raised to 0).
  const int english = ui->textLanguageCombo->findData(QString("eng"));
  ui->textLanguageCombo->setCurrentIndex(
      language.empty() ? std::max(english, 0) : ui->textLanguageCombo->findData(stored));
  // An empty stored language means the text layer is off, so one setting holds both the switch and
  // the language.
  ui->textCheck->setChecked(!language.empty());
  ui->textCheck->setEnabled(ui->textLanguageCombo->count() > 0);
  ui->textLanguageCombo->setEnabled(ui->textCheck->isChecked());
  // Connected after restoring, so that restoring writes nothing.
  connect(ui->textCheck, &QCheckBox::toggled, this, &CBrannockDlg::OnTextChoiceChanged);
  connect(ui->textLanguageCombo, &QComboBox::currentIndexChanged, this,
          &CBrannockDlg::OnTextChoiceChanged);
  ui->archivalCheck->setChecked(ReadSetting("Archival") == "1");
  connect(ui->archivalCheck, &QCheckBox::toggled, this, &CBrannockDlg::OnArchivalToggled);

  // The handlers are called directly because setChecked does not emit clicked; they also set
  // whether the output field can be edited.
  if (ReadSetting("OnRadioEvery") == "1") {
    ui->separateRadio->setChecked(true);
    OnRadioSeparate();
  } else {
    ui->consolidatedRadio->setChecked(true);
    OnRadioConsolidated();
  }
}

void CBrannockDlg::SetFileChooser(std::unique_ptr<FileChooser> chooser) {
  // The dialog takes ownership; the old chooser is destroyed.
  m_chooser = std::move(chooser);
}

void CBrannockDlg::OnRadioSeparate() {
  WriteSetting("OnRadioEvery", "1");
  // EnableControls keeps the field locked in this mode after each run.
  ui->outputEdit->setEnabled(false);
}

void CBrannockDlg::OnRadioConsolidated() {
  WriteSetting("OnRadioEvery", "0");
  ui->outputEdit->setEnabled(true);
}

void CBrannockDlg::OnChangeOutput() {
  // The field shows text; a path read as bytes that are not UTF-8 is kept as long as the
  // text still shows it unchanged.
  const QString text = ui->outputEdit->text();
  // Example: bytes that are not UTF-8 show as text with replacement characters; as long as the
  // field still shows that text they stay, and the first edit replaces them with TextToPath of the
  // new text.
  if (PathToText(m_outputBytes) != text) m_outputBytes = TextToPath(text);
  WriteSetting("LastOutputPDF", m_outputBytes);
}

void CBrannockDlg::OnKeepJpegToggled(bool keep) { WriteSetting("KeepJpeg", keep ? "1" : "0"); }

// The language, or nothing when the text layer is off.
static std::string ChosenTextLanguage(const Ui::CBrannockDlg& ui) {
  // Empty when the box is unchecked, so the stored "TextLanguage" and m_choices.textLanguages
  // carry the switch too.
  if (!ui.textCheck->isChecked()) return {};
  return ui.textLanguageCombo->currentData().toString().toStdString();
}

void CBrannockDlg::OnTextChoiceChanged() {
  ui->textLanguageCombo->setEnabled(ui->textCheck->isChecked());
  WriteSetting("TextLanguage", ChosenTextLanguage(*ui));
}

void CBrannockDlg::OnArchivalToggled(bool archival) {
  WriteSetting("Archival", archival ? "1" : "0");
}

void CBrannockDlg::OnPageSizeChanged(int index) {
  WriteSetting("PageSize", ui->pageSizeCombo->itemData(index).toString().toStdString());
}

void CBrannockDlg::OnBrowseOutput() {
  const QString chosen = m_chooser->SavePdf(this, PathToText(ReadSetting("LastOutputPDF")));
  if (chosen.isEmpty()) return;
  // setText fires textChanged only on a change, which updates m_outputBytes through
  // OnChangeOutput; the write below stores it also when the chosen path equals the shown one.
  ui->outputEdit->setText(chosen);
  WriteSetting("LastOutputPDF", m_outputBytes);
}

// Goes through reject, so Exit during a run is deferred like any close.
void CBrannockDlg::OnExit() { reject(); }

void CBrannockDlg::OnAbout() {
  // exec is modal and the help shortcut works inside it; the check keeps a second request from
  // opening a nested About box.
  if (!m_dlgAbout.isVisible()) m_dlgAbout.exec();
}

// ---- The run ---------------------------------------------------------------------------

void CBrannockDlg::OnConvert() {
  // A Convert while running or stopping is ignored.
  if (m_runState != RunState::kIdle) return;
  m_runState = RunState::kRunning;
  g_bKeepRunning = true;
  g_arrProducedPdfs.clear();
  const bool separate = ui->separateRadio->isChecked();
  // The choices are copied here, on the interface thread, before the worker starts.
  m_choices.jpegs = ui->keepJpegCheck->isChecked() ? JpegHandling::kKeep : JpegHandling::kDecode;
  ParsePageSize(ui->pageSizeCombo->currentData().toString().toStdString(), m_choices.pageSize);
  m_choices.textLanguages = ChosenTextLanguage(*ui);
  m_choices.archival = ui->archivalCheck->isChecked();
  // Nothing may change the list or the settings under the worker, not even for a moment.
  EnableControls(false);
  // The thread holds this; the destructor and deferred close keep the dialog alive until it
  // finishes.
  m_worker = std::thread([this, separate] {
    if (separate) {
      ConvertSeparateWorker(this);
    } else {
      ConvertConsolidatedWorker(this);
    }
    // Queued, so OnWorkerFinished runs on the interface thread, where the join is made; the worker
    // cannot join itself.
    QMetaObject::invokeMethod(this, &CBrannockDlg::OnWorkerFinished, Qt::QueuedConnection);
  });
}

void CBrannockDlg::OnAbort() {
  // Only a running run can be stopped; a second Abort while stopping does nothing.
  if (m_runState != RunState::kRunning) return;
  m_runState = RunState::kStopping;
  g_bKeepRunning = false;
}

bool CBrannockDlg::DeferCloseWhileRunning() {
  // False when idle, so the caller closes at once.
  if (m_runState == RunState::kIdle) return false;
  // The worker finishes the file in hand and cleans up; the dialog closes when it is done.
  // The window goes at once, also when the worker hangs on a place that does not answer.
  m_runState = RunState::kStopping;
  g_bKeepRunning = false;
  m_closeRequested = true;
  // Hidden rather than closed; OnWorkerFinished calls QDialog::reject once the worker ends.
  hide();
  return true;
}

void CBrannockDlg::OnWorkerFinished() {
  // The worker has posted this as its last step, so the join waits at most for the thread to
  // return.
  if (m_worker.joinable()) m_worker.join();
  m_runState = RunState::kIdle;
  EnableControls(true);
  emit RunFinished();
  if (m_closeRequested) QDialog::reject();
}

void CBrannockDlg::reject() {
  if (!DeferCloseWhileRunning()) QDialog::reject();
}

void CBrannockDlg::closeEvent(QCloseEvent* event) {
  if (DeferCloseWhileRunning()) {
    // The close is refused for now; the window is already hidden.
    event->ignore();
  } else {
    QDialog::closeEvent(event);
  }
}

void CBrannockDlg::EnableControls(bool enable) {
  ui->abortButton->setEnabled(!enable);
  for (QWidget* control :
       {static_cast<QWidget*>(ui->convertButton), static_cast<QWidget*>(ui->removeAllButton),
        static_cast<QWidget*>(ui->addFilesButton), static_cast<QWidget*>(ui->addFolderButton),
        static_cast<QWidget*>(ui->outputEdit), static_cast<QWidget*>(ui->browseOutputButton),
        static_cast<QWidget*>(ui->separateRadio), static_cast<QWidget*>(ui->consolidatedRadio),
        static_cast<QWidget*>(ui->keepJpegCheck), static_cast<QWidget*>(ui->pageSizeCombo),
        static_cast<QWidget*>(ui->textCheck), static_cast<QWidget*>(ui->textLanguageCombo),
        static_cast<QWidget*>(ui->archivalCheck)})
    control->setEnabled(enable);
  // On release the text box and language list return to their own rules: with no languages
  // installed the box stays disabled, and the list follows the box.
  if (enable) {
    ui->textCheck->setEnabled(ui->textLanguageCombo->count() > 0);
    ui->textLanguageCombo->setEnabled(ui->textCheck->isChecked());
  }
  ui->actionExit->setEnabled(enable);
  // Separate mode leaves the output field locked whatever enable is.
  if (ui->separateRadio->isChecked()) ui->outputEdit->setEnabled(false);
}

void CBrannockDlg::ReleaseControls() {
  // Called from the worker; the change runs on the interface thread, while m_runState stays as it
  // is, so Convert stays ignored until the worker ends.
  OnUiThread(this, [this] { EnableControls(true); });
}

// Read by the worker; Abort, a deferred close and the destructor clear it.
bool CBrannockDlg::ShouldContinue() { return g_bKeepRunning; }

void CBrannockDlg::OnInputStarting(int index, int count, const std::string&) {
  SetProgressPos(count - 1 + index);
  SetRowStatus(index, "Added");
}

void CBrannockDlg::OnLoadFailed(int index, const std::string&) { SetRowStatus(index, "Failed"); }

// ---- What the worker reads and changes, each on the interface thread -------------------

int CBrannockDlg::RowCount() {
  return OnUiThread(this, [this] { return ui->inputList->topLevelItemCount(); });
}

std::string CBrannockDlg::RowPath(int row) {
  // The row's path is resolved with m_arrPaths as well as the list widget.
  return OnUiThread(this, [&] { return PathOfRow(ui->inputList, row, m_arrPaths); });
}

void CBrannockDlg::SetRowStatus(int row, const QString& status) {
  OnUiThread(this, [&] {
    // A row past the end gives no item and changes nothing.
    if (QTreeWidgetItem* item = ui->inputList->topLevelItem(row)) {
      item->setText(1, status);
      ui->inputList->scrollToItem(item);
    }
  });
}

void CBrannockDlg::ClearStatuses() {
  OnUiThread(this, [this] {
    for (int row = 0; row < ui->inputList->topLevelItemCount(); ++row)
      ui->inputList->topLevelItem(row)->setText(1, QString());
  });
}

void CBrannockDlg::ClearInformation() {
  OnUiThread(this, [this] { ui->infoList->clear(); });
}

void CBrannockDlg::SetProgressRange(int low, int high) {
  // A bar whose range is empty shows a busy animation instead of a position.
  OnUiThread(this, [&] { ui->progressBar->setRange(low, std::max(high, low + 1)); });
}

void CBrannockDlg::SetProgressPos(int position) {
  OnUiThread(this, [&] { ui->progressBar->setValue(position); });
}

void CBrannockDlg::SetStatusText(const QString& text) {
  OnUiThread(this, [&] { ui->statusLabel->setText(text); });
}

std::string CBrannockDlg::OutputText() {
  // Read on the interface thread, where OnChangeOutput changes m_outputBytes.
  return OnUiThread(this, [this] { return m_outputBytes; });
}

void CBrannockDlg::FocusOutput() {
  OnUiThread(this, [this] { ui->outputEdit->setFocus(); });
}
