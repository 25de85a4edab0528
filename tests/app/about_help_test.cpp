// The About window, View Help, the bundled help page and the compiled pictures.
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QtEndian>

#include "about.h"
#include "help_page.h"
#include "window_fixture.h"

namespace {

// Takes the place of the desktop's browser: records what would be opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // URL handlers are registered per scheme for the whole process, so a recorder must exist
    // before the click or menu action it is meant to observe.
    UrlRecorder()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        // Gives the schemes back to the default handling, so that later tests do not reach a
        // recorder that no longer exists.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this method by the name "open" given at registration. It therefore
    // has to stay a slot taking one QUrl, and renaming it means changing that string too.
    void open(const QUrl& url) { opened << url; }
};

// Searches the whole application rather than asking the main window, so an About window that the
// main window has lost track of is still counted. Hidden ones are left out.
QList<::AboutWidget*> visibleAboutWindows()
{
    QList<::AboutWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* about = qobject_cast<::AboutWidget*>(w); about && about->isVisible())
            found << about;
    return found;
}

// Collects the text between the quotes of each href, in order of appearance: <a
// href="index.html#support"> gives index.html#support. The fragment stays attached.
QStringList hrefs(const QString& richText)
{
    QStringList out;
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    for (const QRegularExpressionMatch& m : href.globalMatch(richText))
        out << m.captured(1);
    return out;
}

// A page that cannot be opened comes back as an empty array, which makes the callers' checks for
// an id fail instead of stopping here. toLocalFile() gives the path without any fragment.
QByteArray helpPageSource()
{
    QFile page(helpPageUrl().toLocalFile());
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

}  // namespace

using AboutWindow = WindowFixture;

TEST_F(AboutWindow, ChoosingAboutTwiceLeavesOneAboutWindow)
{
    window->show();
    window->form().actionAbout->trigger();
    // A QPointer becomes null when its object is destroyed, which is how the test tells deletion
    // from hiding.
    QPointer<::AboutWidget> first = window->aboutWindow();
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_EQ(visibleAboutWindows().size(), 1);

    window->form().actionAbout->trigger();
    // No events are processed between the trigger and this check, so the old window has to be
    // deleted directly; a deleteLater() would still be pending here.
    EXPECT_TRUE(first.isNull());  // the previous one is gone, not merely hidden
    ASSERT_NE(window->aboutWindow(), nullptr);
    EXPECT_TRUE(window->aboutWindow()->isVisible());
    // Comparing whole lists proves two things at once: exactly one About window is visible, and it
    // is the one the main window now holds.
    EXPECT_EQ(visibleAboutWindows(), QList<::AboutWidget*>{window->aboutWindow()});
}

TEST_F(AboutWindow, OkClosesItAndLeavesTheMainWindowAsItWas)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->about();
    ::AboutWidget* about = window->aboutWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // The About window must not block the main window, so it is neither modal itself nor is any
    // other modal widget active while it is open.
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QTest::mouseClick(about->okButton, Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(visibleAboutWindows().isEmpty());
    // The pointer is compared with the one taken before the click, so OK may hide the window but
    // must not delete or replace it.
    EXPECT_EQ(window->aboutWindow(), about);  // hidden, kept until the next About
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(622, 490));
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), QStringLiteral("No Folder Selected"));

    // About again after OK shows a fresh window.
    window->about();
    // The count covers visible windows only, so it would also be 1 if the hidden window were shown
    // again.
    EXPECT_EQ(visibleAboutWindows().size(), 1);
}

TEST_F(AboutWindow, LayoutAndTexts)
{
    window->about();
    ::AboutWidget* about = window->aboutWindow();
    EXPECT_EQ(about->objectName(), QStringLiteral("aboutVantrelWidget"));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Vantrel"));
    // Without a parent it is a top-level window of its own, and no parent widget will delete it.
    EXPECT_EQ(about->parentWidget(), nullptr);
    EXPECT_TRUE(about->isWindow());
    EXPECT_EQ(about->size(), QSize(276, 249));
    // Equal minimum and maximum sizes keep the user from resizing the window, which the fixed
    // child geometries below rely on.
    EXPECT_EQ(about->minimumSize(), QSize(276, 249));
    EXPECT_EQ(about->maximumSize(), QSize(276, 249));
    EXPECT_FALSE(about->windowIcon().isNull());

    struct Child {
        QWidget* widget;
        const char* name;
        QRect geometry;
    };
    // Geometries are x, y, width and height inside the About window. The OK button, for example,
    // ends at x = 190 + 71 = 261 and y = 220 + 21 = 241, within the 276 by 249 window.
    for (const Child& c : {Child{about->okButton, "okButton", {190, 220, 71, 21}},
                           Child{about->createdbyLabel, "createdbyLabel", {10, 44, 175, 32}},
                           Child{about->versionLabel, "versionLabel", {10, 21, 71, 16}},
                           Child{about->donatetextLabel, "donatetextLabel", {46, 95, 191, 41}},
                           Child{about->donatebuttonLabel, "donatebuttonLabel", {52, 127, 171, 91}},
                           Child{about->iconLabel, "iconLabel", {190, 17, 62, 71}}}) {
        EXPECT_EQ(c.widget->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(about->okButton->text(), QStringLiteral("OK"));
    EXPECT_EQ(about->versionLabel->text(), QStringLiteral("Version: 1.5.0"));
    EXPECT_EQ(about->donatetextLabel->text(),
              QStringLiteral("If you enjoy using this program, please\n       consider donating. Thank you!"));
    // Plain text keeps the line break and the run of leading spaces that centre the second line;
    // rich text would collapse them.
    EXPECT_EQ(about->donatetextLabel->textFormat(), Qt::PlainText);
    // Masking with AlignHCenter leaves the vertical alignment free.
    EXPECT_TRUE(about->donatebuttonLabel->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(about->donatebuttonLabel->text().contains(QStringLiteral("<img src=\":/resources/donatebutton.png\"")));
    EXPECT_TRUE(about->iconLabel->text().contains(QStringLiteral("<img src=\":/resources/icon.ico\"")));
    EXPECT_TRUE(about->createdbyLabel->text().contains(QStringLiteral("Created by ")));

    // Only the credit line and the donate button are links.
    EXPECT_TRUE(about->createdbyLabel->openExternalLinks());
    EXPECT_TRUE(about->donatebuttonLabel->openExternalLinks());
    EXPECT_FALSE(about->iconLabel->openExternalLinks());
    EXPECT_FALSE(about->versionLabel->openExternalLinks());
    EXPECT_FALSE(about->donatetextLabel->openExternalLinks());
}

TEST_F(AboutWindow, LinksLeadToSectionsOfTheBundledHelpPage)
{
    window->about();
    const QByteArray page = helpPageSource();
    ASSERT_FALSE(page.isEmpty());

    const QStringList credit = hrefs(window->aboutWindow()->createdbyLabel->text());
    const QStringList donate = hrefs(window->aboutWindow()->donatebuttonLabel->text());
    // These counts are asserted, not just expected, because donate[0] is read next and an empty
    // list would make the loop below pass without checking a link.
    ASSERT_EQ(credit.size(), 2);
    ASSERT_EQ(donate.size(), 1);
    EXPECT_EQ(QUrl(donate[0]).fragment(), QStringLiteral("support"));
    for (const QString& link : credit + donate) {
        SCOPED_TRACE(link.toStdString());
        const QUrl url(link);
        ASSERT_TRUE(url.isLocalFile());
        // Only the path is compared, since toLocalFile() drops the fragment; the next check covers
        // the fragment by looking for a matching id in the page. A browser given an unknown
        // fragment would open the page without going to a section.
        EXPECT_EQ(url.toLocalFile(), helpPageUrl().toLocalFile());
        EXPECT_TRUE(page.contains("id=\"" + url.fragment().toUtf8() + "\""));
    }
    // Each name in the credit line is an underlined blue link.
    EXPECT_EQ(window->aboutWindow()->createdbyLabel->text().count(
                  QStringLiteral("text-decoration: underline; color:#0000ff;")),
              2);
}

TEST_F(AboutWindow, ClickingTheDonateButtonOpensTheSupportSection)
{
    UrlRecorder browser;
    window->about();
    QLabel* donate = window->aboutWindow()->donatebuttonLabel;
    // The window has to be on screen before mouse events are sent, as the label finds the link
    // under the pointer from its laid-out text.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->aboutWindow()));
    QTest::mouseMove(donate, donate->rect().center());
    // The centre is given explicitly so that the click lands on the picture. The label is 171 by
    // 91 and the picture 170 by 81, so the picture covers nearly all of it.
    QTest::mouseClick(donate, Qt::LeftButton, {}, donate->rect().center());
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], helpPageUrl(QStringLiteral("support")));
}

TEST_F(AboutWindow, ViewHelpOpensTheTutorialSectionAtOnce)
{
    UrlRecorder browser;
    window->form().actionView_Help->trigger();
    // The list is read straight after the trigger, without running the event loop, so the page
    // must be opened within the action itself. Exactly one entry also rules out opening it twice.
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl url = browser.opened[0];
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(url.fragment(), QStringLiteral("tutorial"));
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));
    EXPECT_TRUE(helpPageSource().contains("id=\"tutorial\""));
    EXPECT_TRUE(modals.seen().empty());
}

TEST(HelpPage, IsInstalledBesideTheProgram)
{
    // The start script runs build/src/vantrel, which looks beside itself.
    QFile installed(QFileInfo(QStringLiteral(VANTREL_APP)).dir().filePath(QStringLiteral("help/index.html")));
    // The comparison is byte for byte, so an edited source page that was not copied beside the
    // program again fails the test.
    QFile source(QStringLiteral(VANTREL_SOURCE_DIR "/resources/help/index.html"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), source.readAll());
}

TEST(HelpPage, CoversTheTutorialTheFileNamesAndSupport)
{
    const QByteArray page = helpPageSource();
    // Other parts of the program link to some of these ids, such as "tutorial" from View Help and
    // "support" from the donate button. Renaming one in the page means changing those links as
    // well.
    for (const char* id : {"about", "tutorial", "file-names", "settings", "support", "credits"})
        EXPECT_TRUE(page.contains(QByteArray("id=\"") + id + "\"")) << id;
    // Every link inside the page points at one of its own sections.
    static const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
    for (const QRegularExpressionMatch& m : link.globalMatch(QString::fromUtf8(page)))
        EXPECT_TRUE(page.contains("id=\"" + m.captured(1).toUtf8() + "\"")) << m.captured(1).toStdString();
    // This holds for the page's whole text, not only its links: a web address in a sentence or an
    // attribute fails too.
    EXPECT_FALSE(page.contains("http://"));
    EXPECT_FALSE(page.contains("https://"));
}

TEST(HelpPage, RelativeLinksResolveAgainstThePage)
{
    const QString page = helpPageUrl().toString(QUrl::FullyEncoded);
    // The relative file name is replaced by the page's full URL while the fragment and the
    // surrounding markup are kept. The URL is compared in its fully encoded form, so a space in
    // the path has to appear as %20.
    EXPECT_EQ(withHelpPageLinks(QStringLiteral("<a href=\"index.html#support\">x</a>")),
              QStringLiteral("<a href=\"%1#support\">x</a>").arg(page));
    // Absolute links and text outside links stay as they are.
    const QString absolute = QStringLiteral("<p>href <a href=\"file:///tmp/a.html\">a</a></p>");
    EXPECT_EQ(withHelpPageLinks(absolute), absolute);
}

TEST(Resources, IconHoldsA64BitmapAndA256Png)
{
    QFile file(QStringLiteral(":/resources/icon.ico"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    // An icon file starts with a 6-byte header followed by one 16-byte entry per picture, so two
    // pictures need at least 38 bytes before any image data. Checking this first keeps the reads
    // below inside the array.
    ASSERT_GE(ico.size(), 6 + 2 * 16);
    // Icon fields are little-endian, and these helpers read them by byte offset without needing
    // alignment.
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(ico.constData() + at); };
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(2), 1);  // an icon, not a cursor
    ASSERT_EQ(u16(4), 2);
    struct Entry {
        int size;
        QByteArray data;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 2; ++i) {
        // The entries start at bytes 6 and 22. Within an entry, bytes 0 and 1 are width and
        // height, byte 8 starts the data length and byte 12 the data's offset from the start of
        // the file.
        const int e = 6 + 16 * i;
        // One byte cannot hold 256, so the format writes that size as 0.
        const int size = quint8(ico[e]) == 0 ? 256 : quint8(ico[e]);
        EXPECT_EQ(quint8(ico[e + 1]) == 0 ? 256 : quint8(ico[e + 1]), size);
        EXPECT_EQ(u16(e + 6), 32);  // bits per pixel
        // The sum is made in 64 bits because two large 32-bit values could wrap round and seem to
        // fit. Without this check mid() would quietly return a shortened picture.
        ASSERT_LE(qint64(u32(e + 12)) + u32(e + 8), ico.size());
        entries.push_back({size, ico.mid(u32(e + 12), u32(e + 8))});
    }
    ASSERT_EQ(entries[0].size, 64);
    ASSERT_EQ(entries[1].size, 256);
    // The small picture is a bitmap: header of 40 bytes, doubled height, 32 bits.
    const QByteArray& bmp = entries[0].data;
    EXPECT_EQ(qFromLittleEndian<quint32>(bmp.constData()), 40u);
    EXPECT_EQ(qFromLittleEndian<qint32>(bmp.constData() + 4), 64);
    // The stored height counts the 64 colour rows and the 64 rows of the transparency mask, hence
    // 128 for a picture 64 high.
    EXPECT_EQ(qFromLittleEndian<qint32>(bmp.constData() + 8), 128);
    EXPECT_EQ(qFromLittleEndian<quint16>(bmp.constData() + 14), 32);
    // The large one is a PNG.
    EXPECT_TRUE(entries[1].data.startsWith("\x89PNG\r\n\x1a\n"));

    // Qt reads both, with transparency.
    QBuffer buffer(const_cast<QByteArray*>(&ico));
    // The buffer is opened for reading only, so ico stays unchanged although its constness was
    // cast away. The reader works on this buffer, which must outlive it.
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    ASSERT_EQ(reader.imageCount(), 2);
    QList<QSize> sizes;
    for (int i = 0; i < 2; ++i) {
        // Each picture is selected by index before it is read, so both are decoded whatever read()
        // would choose by itself.
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // rounded corners are transparent
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        sizes << image.size();
    }
    // Sizes are looked up without regard to order, so this part does not depend on which picture
    // Qt lists first.
    EXPECT_TRUE(sizes.contains(QSize(64, 64)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

TEST(Resources, DonateButtonIsA170By81RgbaPng)
{
    QFile file(QStringLiteral(":/resources/donatebutton.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    // The 8 signature bytes are followed by a 4-byte chunk length, which puts the first chunk's
    // type at byte 12 and its data at 16. Width and height are there as big-endian numbers, unlike
    // the little-endian icon fields.
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(qFromBigEndian<quint32>(png.constData() + 16), 170u);
    EXPECT_EQ(qFromBigEndian<quint32>(png.constData() + 20), 81u);
    EXPECT_EQ(quint8(png[24]), 8);  // bits per channel
    EXPECT_EQ(quint8(png[25]), 6);  // colour with alpha
    // Loading the same resource through Qt shows that the picture really decodes, which the header
    // bytes alone cannot.
    const QImage image(QStringLiteral(":/resources/donatebutton.png"));
    EXPECT_EQ(image.size(), QSize(170, 81));
    EXPECT_TRUE(image.hasAlphaChannel());
}

#include "about_help_test.moc"
