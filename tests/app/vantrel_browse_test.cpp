// Choosing the split image folder.
#include <QDir>
#include <QTest>

#include "window_fixture.h"

namespace {

// Fixture for the folder tests: each test gets a fresh window from WindowFixture and an empty
// temporary folder of its own to choose.
class Browse : public WindowFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first because it makes the window and the modal helper that the
        // tests use.
        WindowFixture::SetUp();
        ASSERT_TRUE(images_dir.isValid());
    }

    // The chooser's answer: a path, or an empty text to cancel it.
    void browseAnswering(const QString& answer)
    {
        // Forgets dialogs recorded earlier, so the count of one below speaks for this call alone
        // even when a test browses twice.
        modals.clear();
        // The answer has to be queued before browse(), which returns only once its modal dialog
        // has been answered.
        modals.answerNextFileDialog(answer);
        window->browse();
        ASSERT_EQ(modals.seen().size(), 1u);
    }

    // The folder is deleted with the fixture object, after the test body has finished with it.
    QTemporaryDir images_dir;
};

}  // namespace

TEST_F(Browse, OpensTheDirectoryChooserOverTheWindow)
{
    browseAnswering(QString());
    const ModalHelper::Seen& chooser = modals.seen()[0];
    EXPECT_EQ(chooser.className, QStringLiteral("QFileDialog"));
    EXPECT_EQ(chooser.title, QStringLiteral("Select Split Image Directory"));
    EXPECT_TRUE(chooser.hasParent);
    EXPECT_EQ(chooser.fileMode, QFileDialog::Directory);
    EXPECT_EQ(chooser.acceptMode, QFileDialog::AcceptOpen);
    // No starting folder of its own: the chooser opens where the program runs.
    EXPECT_EQ(QDir(chooser.directory), QDir(work_dir.path()));
}

TEST_F(Browse, ChosenFolderEndsWithOneSeparator)
{
    browseAnswering(images_dir.path());
    const QString expected = images_dir.path() + QLatin1Char('/');
    EXPECT_EQ(window->split_image_directory(), expected);
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), expected);
    // An image path is the folder text followed by the file name.
    QFile image(window->split_image_directory() + QStringLiteral("001_SplitImage.png"));
    // Creating the file through the joined text and finding it through filePath() shows that the
    // separator landed between folder and name.
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.close();
    EXPECT_TRUE(QFileInfo::exists(images_dir.filePath(QStringLiteral("001_SplitImage.png"))));
}

TEST_F(Browse, ClickingTheButtonOpensTheChooser)
{
    // Goes through the button instead of calling browse(), so it also covers the connection
    // between the two.
    modals.answerNextFileDialog(images_dir.path());
    QTest::mouseClick(window->form().browseButton, Qt::LeftButton);
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), images_dir.path() + QLatin1Char('/'));
}

TEST_F(Browse, CancellingBeforeAnyChoiceKeepsNoFolderSelected)
{
    browseAnswering(QString());
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), QStringLiteral("No Folder Selected"));
    EXPECT_EQ(window->split_image_directory(), QStringLiteral("No Folder Selected"));
}

TEST_F(Browse, CancellingAfterAChoiceKeepsThatFolder)
{
    browseAnswering(images_dir.path());
    browseAnswering(QString());
    const QString expected = images_dir.path() + QLatin1Char('/');
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), expected);
    EXPECT_EQ(window->split_image_directory(), expected);
}

TEST_F(Browse, FolderNamesWithSpacesBackslashesAndNonAsciiAreKept)
{
    // A backslash is an ordinary file name character on Unix, so it must not be turned into a
    // slash.
    for (const QString& name : {QStringLiteral("my splits"), QStringLiteral("back\\slash"),
                                QStringLiteral("Läufe 分割")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QDir(images_dir.path()).mkdir(name));
        browseAnswering(images_dir.filePath(name));
        EXPECT_EQ(window->split_image_directory(), images_dir.filePath(name) + QLatin1Char('/'));
        EXPECT_TRUE(QFileInfo(window->split_image_directory()).isDir());
    }
}

TEST_F(Browse, TheRootFolderGetsNoSecondSeparator)
{
    // The root path already ends with a separator; appending one blindly would give "//".
    browseAnswering(QStringLiteral("/"));
    EXPECT_EQ(window->split_image_directory(), QStringLiteral("/"));
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), QStringLiteral("/"));
}
