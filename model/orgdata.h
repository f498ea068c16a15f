#pragma once
// The organisation's details (orgData.json in the user's data folder) and the five globals holding them.

#include <QString>

// The file's path: the per-user data folder (no application name is known when it is set) + "/Tavril".
extern QString orgDataPath;
extern QString orgNameFormat1;
extern QString orgNameFormat2;
extern QString orgRegion;
extern QString orgLocality;
extern QString orgDirector;

// Reads the file into the globals; false when there is no file.
bool loadOrgData();
// Writes the globals to the file, replacing it only once the new text is complete. False when it
// could not be written, with the file's error in error.
bool saveOrgData(QString *error = nullptr);
