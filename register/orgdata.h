#pragma once
// The organisation's details (orgData.json in the user's data folder) and the five globals holding them.

// Reads the file into the globals; false when there is no file.
bool loadOrgData();
// Writes the globals to the file, replacing it only once the new text is complete.
void saveOrgData();
