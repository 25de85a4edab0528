#include "run_plan.h"

#include <QDir>

QStringList list_split_image_folder(const QString& directory)
{
    // The raw listing of a Linux file system has no order; sort it so the
    // splits keep their numbering from run to run.
    QDir folder(directory);
    return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name | QDir::IgnoreCase);
}
