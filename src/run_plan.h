// The split image folder and the plan of a run, built from file names alone.
#pragma once

#include <QString>
#include <QStringList>

// Every entry of the folder but "." and "..", files and subfolders alike,
// hidden ones included, sorted by name without regard to case: the order a
// runner sees and numbers the files by. `directory` may end with a separator.
QStringList list_split_image_folder(const QString& directory);
