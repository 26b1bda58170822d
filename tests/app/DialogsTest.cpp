// The wait form, the load-options dialog, the logging window, the icon decoder and the guard that
// keeps exceptions out of Qt's event loop.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/Quelmar.UI.Utils.h"
#include "app/Quelmar.Utils.Dialogs.h"
#include "app/VaultrixIcons.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/materials/Quelmar.Material.Lambert.h"
#include "platform/Context3D.h"
#include "platform/MeshData.h"
#include "platform/Bitmap.h"
#include "platform/Log.h"
#include "platform/Streams.h"

using namespace apptest;

namespace {

// ---------------------------------------------------------------------------------------------
// The icon decoder

TEST(HexDecoderTest, DigitsAndStrings)
{
  // Both ends of each digit range are covered, and upper and lower case letters give the same
  // value: 'a' and 'A' are both 10.
  const std::vector<std::pair<char, int>> digits = {{'0', 0}, {'9', 9}, {'a', 10}, {'A', 10}, {'f', 15}, {'F', 15}};
  for (const auto& [ch, value] : digits)
    EXPECT_EQ(QuelmarUI::HexDigitValue(ch), value) << ch;
  // '/' and ':' are the ASCII neighbours of '0' and '9', '@' comes just before 'A', and 'G' and
  // 'g' follow the last valid letters, so a range check that is off by one fails here.
  for (const char ch : {'g', 'G', ' ', '/', ':', '@'})
    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { QuelmarUI::HexDigitValue(ch); }),
              std::string("invalid hex character \"") + ch + "\"");

  // Bytes is what must have reached the stream even when the call raises. An empty Error means
  // that no exception is expected.
  struct TCase {
    std::string Text;
    std::vector<uint8_t> Bytes;
    std::string Error;
  };
  // "0aFf" is read in pairs: 0a gives 10 and Ff gives 255. "abc" writes nothing although "ab"
  // alone would be a valid pair, so the length has to be checked before the first byte is written.
  const std::vector<TCase> cases = {
      {"0aFf", {10, 255}, ""},
      {"", {}, ""},
      {"abc", {}, "Hexstring needs to be an even number of characters."},
      {"0g", {}, "invalid hex character \"g\""},
      {"10zz", {0x10}, "invalid hex character \"z\""}, // the bytes before a bad pair are written
  };
  for (const TCase& c : cases) {
    TBytesStream stream;
    // One byte is already in the stream and the position is behind it, so a decoder that rewinds
    // or clears the stream shows up in the comparison below.
    stream.WriteBuffer(std::string_view("\x7F"));
    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { QuelmarUI::HexStringToStream(c.Text, &stream); }), c.Error) << c.Text;
    std::vector<uint8_t> expected = {0x7F}; // appended after what the stream held
    expected.insert(expected.end(), c.Bytes.begin(), c.Bytes.end());
    // The comparison stops at Size(), so anything Bytes() may hold beyond the written content
    // plays no part.
    EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()), expected) << c.Text;
  }
  QuelmarUI::HexStringToStream("00", nullptr); // nothing without a stream
  // "zz" is not valid hex, yet nothing may be raised: the missing bitmap has to be noticed before
  // the text is decoded.
  QuelmarUI::LoadBitmapFromHexString(nullptr, "zz");
}

TEST(HexDecoderTest, EveryIconIsA48PixelPicture)
{
  const auto& icons = VaultrixIcons();
  // The icons are compared by index, so their order counts as well as their names. An icon added
  // to the table needs its name at the same place here.
  const std::vector<std::string_view> names = {"archive", "folder", "texture",   "model",  "audio", "video",
                                               "misc",    "dialogue", "inventory", "script", "prefab"};
  // This has to stop the test on a mismatch, because the loop runs over the icons and uses the
  // same index for names.
  ASSERT_EQ(icons.size(), names.size());
  for (size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].Name, names[i]);
    // A new bitmap for each icon keeps the size of the previous one from passing for the size of
    // an icon that failed to load.
    TBitmap bitmap;
    QuelmarUI::LoadBitmapFromHexString(&bitmap, icons[i].Hex);
    EXPECT_EQ(bitmap.Width(), 48) << names[i];
    EXPECT_EQ(bitmap.Height(), 48) << names[i];
  }
}

// ---------------------------------------------------------------------------------------------
// The wait form

TEST(ProgressFormTest, RunsTheJobOnceThenSaysDoneAndCloses)
{
  TScriptedUI ui;
  int runs = 0;
  // These are filled in while the form is open, by the job and by the handler of the finished
  // signal, and compared only after Open has returned.
  QString textDuringJob, textAtEnd, caption;
  TProgressForm::Open(ui, "Saving package. Please wait ...\r\n\r\n/tmp/p.zip", [&](TProgressForm* AForm) {
    ++runs;
    textDuringJob = AForm->Text()->text();
    caption = AForm->windowTitle();
    EXPECT_TRUE(AForm->isModal());
    // Connected from within the job, so it is in place before the form closes. The handler writes
    // to a local of the test by reference, which works because the form finishes before Open
    // returns.
    QObject::connect(AForm, &QDialog::finished, AForm, [&, AForm] { textAtEnd = AForm->Text()->text(); });
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ui.WaitForms, 1);
  // The text passed in has "\r\n" line ends and the label shows plain "\n". The window title below
  // is the first line only, without the path.
  EXPECT_EQ(textDuringJob, "Saving package. Please wait ...\n\n/tmp/p.zip");
  EXPECT_EQ(caption, "Saving package. Please wait ...");
  EXPECT_EQ(textAtEnd, "Done");
  // Without a job the form still waits and closes.
  TProgressForm::Open(ui, "Nothing", nullptr);
  // The counter runs on from the first form, so 2 means that the call without a job opened exactly
  // one more.
  EXPECT_EQ(ui.WaitForms, 2);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(ProgressFormTest, AJobsExceptionIsLoggedWithErrorMarkAndShownAsItsMessage)
{
  TScriptedUI ui;
  // The capture has to exist before the first job runs, or that job's line would be missing from
  // Lines().
  TLogCapture log;
  // A percent sign stays as it is; any exception kind is reported, the silent one included.
  TProgressForm::Open(ui, "Job", [](TProgressForm*) { throw Exception("50% done"); });
  // EAbort is the kind that RunGuarded swallows without a message; a job that ends with it is
  // still reported here.
  TProgressForm::Open(ui, "Job", [](TProgressForm*) { throw EAbort("aborted quietly"); });
  TProgressForm::Open(ui, "Job", [](TProgressForm*) { throw std::runtime_error("plain"); });
  EXPECT_EQ(ui.Messages, (std::vector<std::string>{"50% done", "aborted quietly", "plain"}));
  // The same text goes to both places, but only the log line carries the "<ERROR> " mark. In "50%
  // done" the characters "% d" form a printf conversion, so text used as a format string would
  // come out altered.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"<ERROR> 50% done", "<ERROR> aborted quietly", "<ERROR> plain"}));
}

TEST(ProgressFormTest, EscapeDoesNotEndARunningJob)
{
  TScriptedUI ui;
  bool visibleAfterEscape = false;
  TProgressForm::Open(ui, "Job", [&](TProgressForm* AForm) {
    // QDialog calls reject() when Escape is pressed, so calling it directly stands for the key.
    // Visibility is read inside the job because the form closes anyway once the job is over.
    AForm->reject();
    visibleAfterEscape = AForm->isVisible();
  });
  EXPECT_TRUE(visibleAfterEscape);
}

// ---------------------------------------------------------------------------------------------
// The load-options dialog

TQuelmarLoadOptions SomeOptions()
{
  // Fields not set below keep what Create gives them. The tests rely on ImportLights being on,
  // since they expect its box to be checked and clear it to make a visible change.
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("/data/robot.fbx", nullptr, nullptr);
  options.ImportCameras = false;
  options.TextureLimits = TPoint(512, 512);
  // The dialog splits this set over two widgets: VertexPosition selects the line "VertexPosition
  // Only" and Compressed checks the box beside it.
  options.Caching = {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed};
  options.AdditionalAnimations = {"/data/walk.dae", "/data/run.dae"};
  options.ExtractDirectory = "/tmp/unpacked";
  return options;
}

// The fields the dialog edits, and one it passes through.
void ExpectSameOptions(const TQuelmarLoadOptions& AActual, const TQuelmarLoadOptions& AExpected)
{
  EXPECT_EQ(AActual.FileInfo.PathOrUID, AExpected.FileInfo.PathOrUID);
  EXPECT_EQ(AActual.TextureLimits, AExpected.TextureLimits);
  EXPECT_EQ(AActual.ImportLights, AExpected.ImportLights);
  EXPECT_EQ(AActual.ImportCameras, AExpected.ImportCameras);
  EXPECT_EQ(AActual.ImportAnimations, AExpected.ImportAnimations);
  // The flag sets are compared through their bits, so the order in which flags were added does not
  // matter.
  EXPECT_EQ(AActual.Caching.Bits(), AExpected.Caching.Bits());
  EXPECT_EQ(AActual.AdditionalAnimations, AExpected.AdditionalAnimations);
  EXPECT_EQ(AActual.ExtractDirectory, AExpected.ExtractDirectory);
}

TEST(LoadOptionsFormTest, StartsFromTheOptionsSoThatOKAloneChangesNothing)
{
  TScriptedUI ui;
  // Both values are needed because the animation list takes a different way back when animations
  // are off; in either case "OK" has to return the two files that came in.
  for (const bool importAnimations : {true, false}) {
    TQuelmarLoadOptions in = SomeOptions();
    in.ImportAnimations = importAnimations;
    TLoadOptionsForm form(ui, in, nullptr);
    EXPECT_EQ(form.windowTitle(), "Load Options ...");
    EXPECT_EQ(form.TextureLimits()->currentText(), "512 x 512 px");
    EXPECT_EQ(form.Caching()->currentText(), "VertexPosition Only");
    EXPECT_TRUE(form.CompressedCache()->isChecked());
    EXPECT_TRUE(form.ImportLights()->isChecked());
    EXPECT_FALSE(form.ImportCameras()->isChecked());
    EXPECT_EQ(form.AnimationList()->count(), 2);
    form.OKButton()->click();
    ExpectSameOptions(form.Options(), in);
  }
  // A limit the list does not offer keeps a line of its own.
  TQuelmarLoadOptions odd = SomeOptions();
  // Width and height differ, so swapping them would show both in the line's text and in the limit
  // read back from it.
  odd.TextureLimits = TPoint(300, 200);
  TLoadOptionsForm form(ui, odd, nullptr);
  EXPECT_EQ(form.TextureLimits()->currentText(), "300 x 200 px");
  form.OKButton()->click();
  EXPECT_EQ(form.Options().TextureLimits, TPoint(300, 200));
}

TEST(LoadOptionsFormTest, ShowsTheFileAndOnlyOKConfirms)
{
  TScriptedUI ui;
  {
    TLoadOptionsForm form(ui, SomeOptions(), nullptr);
    EXPECT_EQ(form.Filename()->text(), "/data/robot.fbx");
    EXPECT_TRUE(form.Filename()->isReadOnly());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  }
  // Each way of closing the shown dialog, as the person does it; all but "OK" cancel the load.
  struct TCase {
    std::string Way;
    std::function<void(TLoadOptionsForm&)> Close;
    bool Confirms;
  };
  const std::vector<TCase> cases = {
      {"Escape",
       [](TLoadOptionsForm& AForm) {
         // sendEvent delivers at once and does not take ownership, so the event can live on the
         // stack; postEvent would need one allocated with new.
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&AForm, &escape);
       },
       false},
      {"close button", [](TLoadOptionsForm& AForm) { AForm.close(); }, false},
      {"Cancel", [](TLoadOptionsForm& AForm) { AForm.CancelButton()->click(); }, false},
      {"OK", [](TLoadOptionsForm& AForm) { AForm.OKButton()->click(); }, true},
  };
  // Over a window shorter than the dialog, as the main window is at its default size.
  QWidget owner;
  owner.setGeometry(40, 40, 1024, 640);
  for (const TCase& c : cases) {
    // Stays false if the timer's code never reaches a shown dialog, which the check after Execute
    // then reports. The timer is armed before Execute because that call blocks until the dialog
    // closes, and the locals captured by reference are still alive then.
    bool shown = false;
    // Runs once the dialog's own event loop runs, on the dialog it shows.
    QTimer::singleShot(0, [&] {
      // The cast gives null if the active modal widget is of another class, so no other window can
      // be taken for the dialog.
      auto* form = qobject_cast<TLoadOptionsForm*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr) << c.Way;
      shown = form->isVisible();
      // All of it on the screen, its "File" field first of all.
      const QRect screen = form->screen()->availableGeometry();
      EXPECT_TRUE(screen.contains(form->geometry())) << c.Way;
      // SomeOptions comes with lights on. One edit before every way of closing lets the confirmed
      // result prove that it was read from the widgets and not just passed through.
      form->ImportLights()->setChecked(false);
      c.Close(*form);
    });
    // The result is empty unless the dialog was confirmed, so a caller tells a cancelled load from
    // a confirmed one by has_value() alone.
    const std::optional<TQuelmarLoadOptions> result = TLoadOptionsForm::Execute(ui, SomeOptions(), &owner);
    EXPECT_TRUE(shown) << c.Way;
    ASSERT_EQ(result.has_value(), c.Confirms) << c.Way;
    if (result) {
      EXPECT_FALSE(result->ImportLights) << c.Way;
    }
  }
  // The dialog that was cancelled keeps the options as they came in.
  TLoadOptionsForm form(ui, SomeOptions(), nullptr);
  form.ImportLights()->setChecked(false);
  form.CancelButton()->click();
  ExpectSameOptions(form.Options(), SomeOptions());
}

TEST(LoadOptionsFormTest, TextureLimitsAndCachingTables)
{
  TScriptedUI ui;
  const TQuelmarLoadOptions defaults = TQuelmarLoadOptions::Create("", nullptr, nullptr);
  // "Unlimited" is stored as a limit of 0 by 0, so zero here means no limit and not an empty
  // texture.
  const std::vector<std::pair<std::string, TPoint>> limits = {{"Unlimited", {0, 0}},
                                                              {"128 x 128 px", {128, 128}},
                                                              {"256 x 256 px", {256, 256}},
                                                              {"1024 x 1024 px", {1024, 1024}},
                                                              {"4096 x 4096 px", {4096, 4096}}};
  for (const auto& [line, size] : limits) {
    TLoadOptionsForm form(ui, defaults, nullptr);
    // A combo box that is not editable ignores a text it has no line for, so these strings have to
    // match the dialog's lines exactly; otherwise the old choice stays and the size comparison
    // fails.
    form.TextureLimits()->setCurrentText(QString::fromStdString(line));
    form.OKButton()->click();
    EXPECT_EQ(form.Options().TextureLimits, size) << line;
  }
  using F = TAnimationCachingFlag;
  // Line and Compressed are what is chosen in the dialog, In the flags it starts with and Out
  // those it must return.
  struct TCase {
    std::string Line;
    bool Compressed;
    TAnimationCachingFlags In, Out;
  };
  // In differs from Out in each row, so the choice has to replace the old flags and not add to
  // them. For example, AllAttributes with "VertexPosition Only" and the box checked gives
  // VertexPosition and Compressed, with AllAttributes gone. Compressed is kept even with "No
  // Caching".
  const std::vector<TCase> caching = {
      {"No Caching", false, {F::AllAttributes, F::Compressed}, {}},
      {"No Caching", true, {F::VertexPosition}, {F::Compressed}},
      {"All Attributes", false, {F::VertexPosition, F::Compressed}, {F::AllAttributes}},
      {"All Attributes", true, {}, {F::AllAttributes, F::Compressed}},
      {"VertexPosition Only", true, {F::AllAttributes}, {F::VertexPosition, F::Compressed}},
      {"VertexPosition Only", false, {}, {F::VertexPosition}},
  };
  for (const TCase& c : caching) {
    TQuelmarLoadOptions in = defaults;
    in.Caching = c.In;
    TLoadOptionsForm form(ui, in, nullptr);
    form.Caching()->setCurrentText(QString::fromStdString(c.Line));
    form.CompressedCache()->setChecked(c.Compressed);
    form.OKButton()->click();
    EXPECT_EQ(form.Options().Caching.Bits(), c.Out.Bits()) << c.Line << " " << c.Compressed;
  }
}

TEST(LoadOptionsFormTest, AdditionalAnimationsAreAddedAndRemovedAndKeptWhenAnimationsAreOff)
{
  TScriptedUI ui;
  // One entry answers each open dialog in turn: the first click gets two files, the second an
  // empty list, which stands for a cancelled dialog.
  ui.OpenChoices = {{"/a/jump.dae", "/a/fall.dae"}, {}};
  TLoadOptionsForm form(ui, SomeOptions(), nullptr);
  form.AddAnimButton()->click();
  form.AddAnimButton()->click(); // cancelled
  // The cancelled dialog is recorded too. The test stops here on a wrong count because the lines
  // below index into the list.
  ASSERT_EQ(ui.OpenDialogs.size(), 2u);
  EXPECT_EQ(ui.OpenDialogs[0].Title, "Select an animation file ...");
  EXPECT_EQ(ui.OpenDialogs[0].DefaultExt, ".dae");
  EXPECT_EQ(ui.OpenDialogs[0].Filter, "");
  EXPECT_TRUE(ui.OpenDialogs[0].MultiSelect);
  form.RemAnimButton()->click(); // nothing selected: nothing removed
  // Two files from SomeOptions plus two from the first dialog; the cancelled one added nothing.
  EXPECT_EQ(form.AnimationList()->count(), 4);
  // Row 0 is "/data/walk.dae". Removing it leaves the other three in their order, with the added
  // files after those that came in.
  form.AnimationList()->setCurrentRow(0);
  form.RemAnimButton()->click();
  form.OKButton()->click();
  EXPECT_EQ(form.Options().AdditionalAnimations,
            (std::vector<std::string>{"/data/run.dae", "/a/jump.dae", "/a/fall.dae"}));

  // With "Import Animations" off, the list that came in is kept, whatever the dialog's list shows.
  TLoadOptionsForm off(ui, SomeOptions(), nullptr);
  off.ImportAnims()->setChecked(false);
  // The list is emptied so that the result can only come from the original options: had "OK" read
  // the widget, it would be empty.
  off.AnimationList()->clear();
  off.OKButton()->click();
  EXPECT_EQ(off.Options().AdditionalAnimations, SomeOptions().AdditionalAnimations);
  EXPECT_FALSE(off.Options().ImportAnimations);
}

// ---------------------------------------------------------------------------------------------
// The logging window

TEST(LoggingFormTest, ReuseShowsOneWindowWithTheLastTextOtherwiseOneEach)
{
  QWidget owner;
  TLoggingForm* first = TLoggingForm::Open("First", "one", true, &owner);
  TLoggingForm* second = TLoggingForm::Open("Second", "two", true, &owner);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->windowTitle(), "Second");
  EXPECT_EQ(second->Memo()->toPlainText(), "two");
  EXPECT_TRUE(second->Memo()->isReadOnly());
  EXPECT_TRUE(second->isVisible());
  // Windows opened without reuse do not take the place of the shared one: the last call below
  // still returns second, although these two were opened after it.
  TLoggingForm* a = TLoggingForm::Open("A", "a", false, &owner);
  TLoggingForm* b = TLoggingForm::Open("B", "b", false, &owner);
  EXPECT_NE(a, b);
  EXPECT_NE(a, second);
  // Closing the shared window hides it; the next call with reuse shows it again.
  second->close();
  EXPECT_EQ(TLoggingForm::Open("Third", "three", true, &owner), second);
}

// A shader that fails to compile while its material source is designed opens the one shared
// logging window, titled with the source's name ("?" without one) and class, showing the error.
TEST(LoggingFormTest, AShaderThatFailsWhileDesignedOpensTheSharedWindowNamingTheSource)
{
  // Opened up front to get hold of the shared window's pointer; a failing shader later reuses this
  // same window, so its title and text can be read from here.
  TLoggingForm* shared = TLoggingForm::Open("Log", "", true);
  shared->hide(); // hidden, not closed: a shared window without an owner goes when closed
  const bool designTime = DesignTimeMode;
  DesignTimeMode = true; // as while a viewport is designed: the compiler's error raises
  // DesignTimeMode is global, so it has to be put back on every way out, including the early
  // return of a failed ASSERT; otherwise later tests would run in design mode. Locals are
  // destroyed in reverse order, so the flag is restored only after the context and the sources
  // declared below are gone.
  struct TRestore {
    bool DesignTime;
    ~TRestore() { DesignTimeMode = DesignTime; }
  } restore{designTime};
  TComponent owner(nullptr);
  auto* floor = TComponent::Create<TQuelmarLambertMaterialSource>(&owner);
  floor->SetName("Floor");
  auto* unnamed = TComponent::Create<TQuelmarDefaultMaterialSource>(&owner);
  owner.SetDesigning(true);

  TTexture target;
  target.SetSize(2, 2);
  target.SetPixelFormat(TPixelFormat::BGRA);
  target.SetStyle({TTextureStyle::RenderTarget});
  // Rendering into a small texture gives the test a context without a window to draw in.
  const std::unique_ptr<TContext3D> context = TContextManager::CreateFromTexture(&target, TMultisample::None, true);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context.get());
  ASSERT_NE(gl, nullptr);
  // The triangle is only there to make the draw call build the shader; what it looks like is not
  // checked.
  TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 3);
  vertices.SetVertex(1, TPoint3D(1, 0, 0));
  vertices.SetVertex(2, TPoint3D(0, 1, 0));
  TIndexBuffer indices(3, TIndexFormat::UInt16);
  for (int32_t i = 0; i < 3; ++i)
    indices.SetIndex(i, uint32_t(i));
  // Only the undeclared name is wrong, so the compiler's message has to mention no_such_value,
  // which is the text searched for in the window.
  const std::vector<std::string> broken = {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = no_such_value;",
                                           "}"};
  // floor is held through a pointer to its base class, yet the title must show
  // TQuelmarLambertMaterialSource, so the name has to come from the object's actual class.
  const std::pair<TQuelmarDefaultMaterialSource*, QString> cases[] = {
      {floor, "Floor (TQuelmarLambertMaterialSource) - failed to compile shader ..."},
      {unnamed, "? (TQuelmarDefaultMaterialSource) - failed to compile shader ..."}};
  for (const auto& [source, title] : cases) {
    source->SetSurfaceShader(broken);
    ASSERT_TRUE(gl->BeginSceneRendering());
    // The error raised in design mode must not leave the draw call: it ends up in the logging
    // window, and the scene can still be closed properly by the next line.
    EXPECT_NO_THROW(context->DrawTriangles(vertices, indices, source->Material(), 1.0f));
    gl->EndSceneRendering();
    EXPECT_TRUE(shared->isVisible()) << title.toStdString();
    EXPECT_EQ(shared->windowTitle(), title);
    EXPECT_TRUE(shared->Memo()->toPlainText().contains("no_such_value"));
    // Hidden again so that visibility in the next round proves that the next source opened the
    // window itself.
    shared->hide();
  }
  EXPECT_EQ(shared->size(), QSize(640, 280));
  shared->close();
}

// ---------------------------------------------------------------------------------------------
// The guard and the dialog filters

TEST(GuardTest, ShowsMessagesOfWhatEscapesExceptTheSilentKind)
{
  TScriptedUI ui;
  RunGuarded(ui, [] { throw Exception("failed 100%"); });
  // Swallowed without a message, which is why the list below has two entries for three exceptions.
  // A standard exception outside the library's own hierarchy is still reported.
  RunGuarded(ui, [] { throw EAbort("quiet"); });
  RunGuarded(ui, [] { throw std::out_of_range("range"); });
  RunGuarded(ui, [] {});
  EXPECT_EQ(ui.Messages, (std::vector<std::string>{"failed 100%", "range"}));

  // A button's handler that raises: the message shows and the click returns normally.
  QPushButton button;
  // The handler takes the bool that clicked passes along. Reaching the line after click() already
  // shows that the exception did not travel through Qt's signal code.
  ConnectGuarded(ui, &button, &QPushButton::clicked, &button, [](bool) { throw Exception("from a slot"); });
  button.click();
  EXPECT_EQ(ui.Messages.back(), "from a slot");
}

TEST(GuardTest, NameFiltersKeepTheDescriptionsAndListTheMasks)
{
  // The text before the bar is kept whole, including the mask it already names, and the real mask
  // is appended; that is why "(*.zip)" appears twice.
  EXPECT_EQ(NameFiltersOf("Quelmar-Package (*.zip)|*.zip"), QStringList{"Quelmar-Package (*.zip) (*.zip)"});
  // Descriptions and masks alternate between bars. Semicolons between masks become the spaces Qt
  // expects, and the one left at the end of "*.a;*.b;" adds no empty mask.
  EXPECT_EQ(NameFiltersOf("A|*.a;*.b;|B|*.c"), (QStringList{"A (*.a *.b)", "B (*.c)"}));
  EXPECT_TRUE(NameFiltersOf("").isEmpty());
}

} // namespace
