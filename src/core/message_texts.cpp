/*
 * Builds the text of each refusal message as a fresh QString and keeps no state, so the calls can
 * come in any order. Deciding whether a refusal applies, and showing it, is left to the caller.
 * The texts about one particular image put its name in front through a shared quoting helper; the
 * others are fixed literals.
 */
#include "message_texts.h"

#include "file_io.h"

namespace message_texts {

namespace {
// Bytes of a name that are not UTF-8 show as replacement characters.
QString quoted(const QString& imageName) { return QLatin1Char('"') + display_text(imageName) + QLatin1Char('"'); }
}  // namespace

QString splitImageDirectoryError() { return QStringLiteral("No split image folder is selected."); }

QString splitImageDirectoryNotFoundError() { return QStringLiteral("The Split Image Folder does not exist."); }

QString imageTypeError(const QString& imageName)
{
    // The quotes come from quoted(), so callers pass the bare name: a.png gives "a.png" is not a
    // valid image file, and so on. The literal must keep its leading space, or the text would run
    // into the closing quote.
    return quoted(imageName)
           + QStringLiteral(" is not a valid image file or the full image file path contains a special character.");
}

QString regionError()
{
    // The compiler joins the adjacent literals as they stand, so the space that ends the first one
    // is what separates "while" from "the".
    return QStringLiteral(
        "No region is selected or the Capture Region window is not open. Select a region or load settings while "
        "the Capture Region window is open.");
}

QString regionSizeError() { return QStringLiteral("Width and height cannot be 0. Please select a larger region."); }

QString splitHotkeyError() { return QStringLiteral("No split hotkey has been set."); }

QString pauseHotkeyError()
{
    // The {p} reaches the user exactly as written, since no formatting step runs over this text.
    return QStringLiteral(
        "Your split image folder contains an image filename with a pause flag {p}, but no pause hotkey is set.");
}

QString customThresholdError(const QString& imageName)
{
    return quoted(imageName) + QStringLiteral(" doesn't have a valid custom threshold.");
}

QString customPauseError(const QString& imageName)
{
    return quoted(imageName) + QStringLiteral(" doesn't have a valid custom pause time.");
}

QString alphaChannelError(const QString& imageName)
{
    return quoted(imageName) + QStringLiteral(" is marked with mask flag but it doesn't have transparency.");
}

QString alignRegionImageTypeError() { return QStringLiteral("File not a valid image file"); }

QString alignmentNotMatchedError()
{
    return QStringLiteral("No area in capture region matched reference image. Alignment failed.");
}

QString multipleResetImagesError()
{
    return QStringLiteral("Only one image with the keyword \"reset\" is allowed.");
}

QString noResetImageThresholdError()
{
    return QStringLiteral("Reset Image must have a custom threshold. Please set one and check that it is valid");
}

QString resetHotkeyError()
{
    return QStringLiteral("Your split image folder contains a reset image, but no reset hotkey is set.");
}

QString dummySplitsError()
{
    return QStringLiteral(
        "Group dummy splits when undoing/skipping cannot be checked if any split image has a loop parameter "
        "greater than 1");
}

QString oldVersionSettingsFileError()
{
    return QStringLiteral(
        "Old version settings file detected. This version allows settings files from v1.3 and above.");
}

QString invalidSettingsError() { return QStringLiteral("Invalid settings file."); }

QString noSettingsFileOnOpenError()
{
    // The executable's name is written out here and again in tooManySettingsFilesOnOpenError(), so
    // a rename has to change both.
    return QStringLiteral(
        "No settings file found. One can be loaded on open if placed in the same folder as Vantrel.exe");
}

QString tooManySettingsFilesOnOpenError()
{
    return QStringLiteral(
        "Too many settings files found. Only one can be loaded on open if placed in the same folder as Vantrel.exe");
}

}  // namespace message_texts
