// Names of the screenshots that Take Screenshot writes into the split image folder.
#pragma once

#include <QString>

// The first free screenshot path in `directory` (which ends with a separator):
// 001_SplitImage.png, 002_..., 999_..., then 1000_... and up. Gaps left by
// deleted screenshots are filled first.
QString first_free_screenshot_path(const QString& directory);
