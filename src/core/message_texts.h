// The texts of the refusal messages, shared by the window's message boxes and
// by vantrel-tool. The window shows them with showError (error_messages.cpp).
#pragma once

#include <QString>

namespace message_texts {

QString splitImageDirectoryError();
QString splitImageDirectoryNotFoundError();
QString imageTypeError(const QString& imageName);
QString regionError();
QString regionSizeError();
QString splitHotkeyError();
QString pauseHotkeyError();
QString customThresholdError(const QString& imageName);
QString customPauseError(const QString& imageName);
QString alphaChannelError(const QString& imageName);
QString alignRegionImageTypeError();
QString alignmentNotMatchedError();
QString multipleResetImagesError();
QString noResetImageThresholdError();
QString resetHotkeyError();
QString dummySplitsError();
QString oldVersionSettingsFileError();
QString invalidSettingsError();
QString noSettingsFileOnOpenError();
QString tooManySettingsFilesOnOpenError();

}  // namespace message_texts
