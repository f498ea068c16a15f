#pragma once
// Applies a database update file (dbUpdate.bin) to docs.db: its newer parts, in one transaction.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

class QDataStream;
class QIODevice;

class DataBaseUpdater
{
public:
    DataBaseUpdater() = default;

    // Opens and closes the device itself. On false, errorString and lastQuery say why.
    bool runUpdate(QIODevice *file);
    QString errorString() const { return m_errorString; }
    QString lastQuery() const { return m_lastQuery; }

    // Adds to every document of the form the fields whose tags its content lacks.
    static bool updateFormExistDocuments(int formId, const QJsonArray &fields, QString *error = nullptr);

private:
    bool readDbVersion(QString &version, bool create);
    bool writeDbVersion(const QString &version);
    bool isNewerVersion(const QString &version) const;
    bool applyUpdatePart(QDataStream &stream);
    bool crutchFrdoA(const QJsonObject &partHeader, const QString &payload);
    std::optional<int> listIdByName(const QString &name);
    bool stillInTransaction();

    QString dbVersion;
    QString m_errorString;
    QString m_lastQuery;
};
