#pragma once

#include <QString>

// Why name cannot be the file name of a profile, as a message for the user;
// empty when it can. A name with a folder separator or a drive colon would
// write outside the profiles folder or fail, a name of only dots names a
// folder, a control character cannot be typed back, and every file system
// caps the length of a name.
QString ProfileNameProblem(const QString &name);
