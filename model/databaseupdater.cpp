/*
 * Applies a database update read from a stream of Qt-serialised items: one header with the target
 * version, then parts made of a header, a note and a payload. runUpdate compares the versions,
 * opens one transaction, has applyUpdatePart run the parts in stream order, writes the new version
 * and commits, so the parts and the version take effect together. A part is either one SQL
 * statement or a named C++ function. The small SQL tokenizer serves to cut out that statement and
 * to refuse one that would commit early. m_errorString and m_lastQuery carry the account of a
 * failure to the caller.
 */
#include "model/databaseupdater.h"

#include "model/dbutil.h"
#include "model/records.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>
#include <QtEndian>

namespace {

// Qt reads a length-prefixed item in steps, but a prefix larger than what the
// device still holds can never be satisfied: the item is cut off. Treat it as
// Qt does (an empty item at the end of the stream) without allocating for it.
bool lengthPrefixFits(QDataStream &stream)
{
    QIODevice *device = stream.device();
    // Peeking leaves the prefix in place for the read that follows.
    const QByteArray prefix = device->peek(4);
    if (prefix.size() < 4)
        return true; // Qt itself reports the end
    const quint32 length = qFromBigEndian<quint32>(prefix.constData());
    // The value 0xFFFFFFFF marks a null item with no bytes after it. Otherwise, with 10 bytes
    // left, a prefix of 6 fits (6 <= 10 - 4) and one of 7 does not.
    return length == 0xFFFFFFFFu || qint64(length) <= device->bytesAvailable() - 4;
}

void skipToEnd(QDataStream &stream)
{
    // Skips in steps of 1 MiB; a step that moves nothing ends the loop, so a device that stops
    // delivering cannot keep it running.
    while (!stream.atEnd() && stream.skipRawData(1 << 20) > 0) { }
    stream.setStatus(QDataStream::ReadPastEnd);
}

// A byte array or a text of the stream.
template<typename Item> Item readItem(QDataStream &stream)
{
    Item item;
    if (!lengthPrefixFits(stream))
        skipToEnd(stream);
    else
        stream >> item;
    return item;
}

QString queryFailed()
{
    return QStringLiteral("Ошибка выполнения запроса;\nSqlError: ");
}

// The tokens by which SQLite decides where a statement ends: a ";" inside a
// CREATE TRIGGER body does not end it.
enum SqlToken { Semi, Space, Other, Explain, Create, Temp, Trigger, End };

// Reads one token at pos and leaves pos just behind it. Comments count as Space and quoted or
// bracketed text as Other, so a semicolon or keyword inside them has no effect. pos must lie
// inside the text; each branch advances it by at least one character, which is what lets the
// callers' loops end.
SqlToken nextSqlToken(const QString &sql, int &pos)
{
    const int n = sql.size();
    const QChar c = sql.at(pos);
    auto skipTo = [&](const QString &closing) {
        const int at = sql.indexOf(closing, pos + 1);
        // An unclosed quote, bracket or comment runs to the end of the text.
        pos = at < 0 ? n : at + closing.size();
    };
    if (c == QLatin1Char(';')) {
        ++pos;
        return Semi;
    }
    if (c.isSpace()) {
        while (pos < n && sql.at(pos).isSpace())
            ++pos;
        return Space;
    }
    if (sql.midRef(pos, 2) == QLatin1String("--")) {
        skipTo(QStringLiteral("\n"));
        return Space;
    }
    if (sql.midRef(pos, 2) == QLatin1String("/*")) {
        // Stepping onto the star makes the search start behind it, so the opening star cannot also
        // serve as the closing one.
        ++pos;
        skipTo(QStringLiteral("*/"));
        return Space;
    }
    if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
        // A doubled quote needs no case of its own: 'it''s' reads as two adjacent strings, both
        // Other.
        skipTo(QString(c));
        return Other;
    }
    if (c == QLatin1Char('[')) {
        skipTo(QStringLiteral("]"));
        return Other;
    }
    auto isIdChar = [](QChar ch) {
        return ch.unicode() >= 0x80 || ch.isLetterOrNumber() || ch == QLatin1Char('_')
            || ch == QLatin1Char('$');
    };
    if (!isIdChar(c) || c.isDigit()) {
        ++pos;
        return Other;
    }
    const int start = pos;
    while (pos < n && isIdChar(sql.at(pos)))
        ++pos;
    const QStringRef word = sql.midRef(start, pos - start);
    auto is = [&word](const char *keyword) {
        return word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    };
    if (is("CREATE"))
        return Create;
    if (is("TEMP") || is("TEMPORARY"))
        return Temp;
    if (is("TRIGGER"))
        return Trigger;
    if (is("END"))
        return End;
    if (is("EXPLAIN"))
        return Explain;
    return Other;
}

// The first statement of a text of statements (empty ones skipped), as SQLite would prepare it.
QString firstStatement(const QString &sql)
{
    // The row is the state before a token, the token picks the column. In a CREATE TRIGGER
    // statement, CREATE leads from 0 to 4, TRIGGER to 5, the semicolon after a body statement to
    // 6, END to 7 and the next semicolon to 1, which ends it. A plain SELECT goes to 2 and its
    // first semicolon to 1. The columns must stay in the order of SqlToken.
    static const quint8 next[8][8] = {
        /*            Semi Space Other Explain Create Temp Trigger End */
        /* invalid */ { 1, 0, 2, 3, 4, 2, 2, 2 },
        /* start   */ { 1, 1, 2, 3, 4, 2, 2, 2 },
        /* normal  */ { 1, 2, 2, 2, 2, 2, 2, 2 },
        /* explain */ { 1, 3, 3, 2, 4, 2, 2, 2 },
        /* create  */ { 1, 4, 2, 2, 2, 4, 5, 2 },
        /* trigger */ { 6, 5, 5, 5, 5, 5, 5, 5 },
        /* semi    */ { 6, 6, 5, 5, 5, 5, 5, 7 },
        /* end     */ { 1, 7, 5, 5, 5, 5, 5, 5 },
    };
    int state = 0;
    int begin = -1;
    int pos = 0;
    while (pos < sql.size()) {
        const int tokenStart = pos;
        const SqlToken token = nextSqlToken(sql, pos);
        if (begin < 0 && token != Semi && token != Space)
            begin = tokenStart;
        state = next[state][token];
        // Leading semicolons reach state 1 too, but begin is still unset then, so they end
        // nothing: ";; SELECT 1; SELECT 2" gives "SELECT 1;".
        if (state == 1 && token == Semi && begin >= 0)
            return sql.mid(begin, pos - begin);
    }
    // A last statement without a semicolon is taken to the end of the text; a text of nothing but
    // blanks, comments and semicolons gives a null string.
    return begin < 0 ? QString() : sql.mid(begin);
}

// Statements that would commit the update's transaction before its end. A
// rollback by a part is caught afterwards (stillInTransaction): it commits nothing.
bool commitsTransaction(const QString &statement)
{
    int pos = 0;
    while (pos < statement.size()) {
        const int start = pos;
        const SqlToken token = nextSqlToken(statement, pos);
        if (token == Space)
            continue;
        // The first token that is neither blank nor comment decides, so the END of a CASE
        // expression or of a trigger body does not count as a commit.
        const QString word = statement.mid(start, pos - start).toUpper();
        return word == QLatin1String("COMMIT") || word == QLatin1String("END");
    }
    return false;
}

// The list names that crutchFrdoA's payload refers to by placeholder, in replacement order.
const QVector<QPair<QString, QString>> listPlaceholders = {
    { QStringLiteral("Вид документа"), QStringLiteral("IDL_DOC_FULL_NAME") },
    { QStringLiteral("Да/Нет"), QStringLiteral("IDL_YES_NO") },
    { QStringLiteral("Уровень образования"), QStringLiteral("IDL_EDUC_LVL") },
    { QStringLiteral("Гражданство получателя (по ОКСМ)"), QStringLiteral("IDL_CITIZEN") },
    { QStringLiteral("Форма получения образования"), QStringLiteral("IDL_EDUC_FORM") },
    { QStringLiteral("Пол"), QStringLiteral("IDL_SEX") },
    { QStringLiteral("Источник финансирования"), QStringLiteral("IDL_FIN_SOURCE") },
    { QStringLiteral("Форма обучения"), QStringLiteral("IDL_STUDY_FORM") },
};

} // namespace

// Returns true both when the update was applied and when its version is not newer than the
// database's. The file is opened here and closed again on each path after that.
bool DataBaseUpdater::runUpdate(QIODevice *file)
{
    qDebug().noquote() << "Запуск обновления базы данных...";
    m_errorString.clear();
    m_lastQuery.clear();

    if (!file->open(QIODevice::ReadOnly)) {
        m_errorString = QStringLiteral("Не удалось открыть файл с обновлением БД");
        return false;
    }
    // Runs ahead of the transaction, so a tvsys table created here stays even when the parts are
    // rolled back. It also sets dbVersion, on which isNewerVersion relies.
    if (!readDbVersion(dbVersion, true)) {
        file->close();
        return false;
    }

    QDataStream stream(file);
    // A fixed stream version and byte order keep the format independent of the Qt release that
    // reads it; lengthPrefixFits counts on the big-endian prefix.
    stream.setVersion(QDataStream::Qt_5_15);
    stream.setByteOrder(QDataStream::BigEndian);
    const QJsonObject header = QJsonDocument::fromJson(readItem<QByteArray>(stream)).object();
    const QString targetVersion = header.value(QStringLiteral("update_version")).toString();
    qDebug().noquote() << QStringLiteral("Текущая версия БД: ") + dbVersion;
    qDebug().noquote() << QStringLiteral("Версия обновления БД: ") + targetVersion;

    if (!isNewerVersion(targetVersion)) {
        qDebug().noquote() << "Обновление базы не требуется";
        file->close();
        return true;
    }

    // The queries in this class name no connection and so use this default one, which puts them
    // inside its transaction. The false argument keeps the call from opening the connection.
    QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    // Without the transaction the parts would change the database one by one.
    if (!db.transaction()) {
        m_errorString = queryFailed() + db.lastError().text();
        m_lastQuery = QStringLiteral("BEGIN");
        file->close();
        return false;
    }
    while (!stream.atEnd()) {
        // The probe also follows parts whose error was ignored, because a statement that failed
        // may have rolled the transaction back on its way.
        if (!applyUpdatePart(stream) || !stillInTransaction()) {
            db.rollback();
            file->close();
            return false;
        }
    }
    // Written inside the same transaction, so the stored version moves on only together with the
    // parts.
    if (!writeDbVersion(targetVersion)) {
        db.rollback();
        file->close();
        return false;
    }
    // A commit that fails has applied nothing: the update has to be tried again.
    if (!db.commit()) {
        m_errorString = queryFailed() + db.lastError().text();
        m_lastQuery = QStringLiteral("COMMIT");
        // SQLite keeps the transaction open when a commit fails because the database is busy, so
        // it has to be ended here.
        db.rollback();
        file->close();
        return false;
    }
    file->close();
    return true;
}

bool DataBaseUpdater::stillInTransaction()
{
    // BEGIN fails only inside a transaction; one that succeeds shows that a
    // statement (a conflict clause or trigger with ROLLBACK) ended ours.
    QSqlQuery probe;
    if (!probe.exec(QStringLiteral("BEGIN")))
        return true;
    // Ends the transaction that the successful probe has just opened itself.
    probe.exec(QStringLiteral("ROLLBACK"));
    m_errorString = queryFailed() + QStringLiteral("the update's transaction was ended by a part");
    return false;
}

// Consumes one part and runs it if its version is newer than the database's. All three items are
// read before anything is decided, since a skipped part must leave the stream at the start of the
// next one. True lets the update go on, whether the part ran, was skipped or failed with
// ignore_errors set; false makes runUpdate roll back.
bool DataBaseUpdater::applyUpdatePart(QDataStream &stream)
{
    const QJsonObject header = QJsonDocument::fromJson(readItem<QByteArray>(stream)).object();
    const QJsonValue versionValue = header.value(QStringLiteral("version"));
    const QString version = versionValue.isString() ? versionValue.toString() : QString();
    const QJsonValue typeValue = header.value(QStringLiteral("type"));
    // A part whose "type" is missing or no text is taken as SQL.
    const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("sqlQuery");
    const QJsonValue ignoreValue = header.value(QStringLiteral("ignore_errors"));
    const bool ignoreErrors = ignoreValue.isBool() && ignoreValue.toBool();

    readItem<QString>(stream); // the note is for people only
    const QString payload = readItem<QString>(stream);

    if (!isNewerVersion(version))
        return true;

    if (type == QLatin1String("sqlQuery") || type.isEmpty()) {
        // Only the first statement runs, as SQLite prepares one statement at a time.
        const QString statement = firstStatement(payload);
        QSqlQuery query;
        QString error;
        // A refused statement takes the same error path as a failed one, so ignore_errors lets the
        // update go on without it.
        if (commitsTransaction(statement))
            error = QStringLiteral("a statement that commits the transaction is not allowed in an update");
        else if (query.exec(statement))
            return true;
        else
            error = query.lastError().text();
        qDebug().noquote() << "(DataBaseUpdater) SqlError:" << error << ";  SqlQuery:" << payload;
        m_errorString = queryFailed() + error;
        m_lastQuery = payload;
        // An ignored error still leaves its text in m_errorString, so the return value and not
        // that string tells whether the update succeeded.
        return ignoreErrors;
    }
    if (type == QLatin1String("cppFunction")) {
        const QString name = header.value(QStringLiteral("function_name")).toString();
        if (name == QLatin1String("crutchFrdoA"))
            return crutchFrdoA(header, payload) || ignoreErrors;
        qDebug().noquote() << QStringLiteral("(DataBaseUpdater) Unknown function_name - ") + name;
        m_errorString = QStringLiteral("Unknown function_name - ") + name;
        return ignoreErrors;
    }
    // An unknown type stops the update even with ignore_errors set, unlike an unknown function
    // name.
    m_errorString = QStringLiteral("Unknown partType - ") + type;
    return false;
}

bool DataBaseUpdater::isNewerVersion(const QString &version) const
{
    const QStringList candidate = version.split(QLatin1Char('.'));
    const QStringList current = dbVersion.split(QLatin1Char('.'));
    const int count = qMax(candidate.size(), current.size());
    for (int i = 0; i < count; ++i) {
        const uint a = candidate.value(i).toUInt();
        const uint b = current.value(i).toUInt();
        if (a > b)
            return true;
        if (a < b)
            return false;
    }
    return false;
}

bool DataBaseUpdater::readDbVersion(QString &version, bool create)
{
    version = QStringLiteral("0.0.0.0");
    if (create) {
        QSqlQuery query;
        if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tvsys (DB_VERSION TEXT);"))) {
            m_errorString
                = QStringLiteral("Не удалось создать таблицу tvsys;\nSqlError: ") + query.lastError().text();
            m_lastQuery = query.lastQuery();
            return false;
        }
    }
    QSqlQuery select;
    if (select.exec(QStringLiteral("SELECT DB_VERSION FROM tvsys")) && select.next()) {
        version = select.value(0).toString();
        return true;
    }
    QSqlQuery failed = select;
    if (create) {
        QSqlQuery insert;
        // The row has to exist because writeDbVersion only updates: on an empty table its
        // statement would succeed and store nothing.
        if (insert.exec(QStringLiteral("INSERT INTO tvsys (DB_VERSION) VALUES ('0.0.0.0')")))
            return true;
        // The message then describes the insert, the last query tried, and no longer the select.
        failed = insert;
    }
    m_errorString
        = QStringLiteral("Не удалось получить/создать DB_VERSION;\nSqlError: ") + failed.lastError().text();
    m_lastQuery = failed.lastQuery();
    return false;
}

bool DataBaseUpdater::writeDbVersion(const QString &version)
{
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral("UPDATE tvsys SET DB_VERSION = :DB_VERSION"));
    query.bindValue(QStringLiteral(":DB_VERSION"), version);
    if (!prepared || !query.exec()) {
        m_errorString
            = QStringLiteral("Ошибка установки версии базы данных;\nSqlError: ") + query.lastError().text();
        m_lastQuery = query.lastQuery();
        return false;
    }
    return true;
}

// Gives nullopt both when the query fails and when no list has exactly this name, with the reason
// in m_errorString. If several lists share the name, the first row returned counts.
std::optional<int> DataBaseUpdater::listIdByName(const QString &name)
{
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral("SELECT ID FROM lists WHERE LIST_NAME = :LIST_NAME"));
    query.bindValue(QStringLiteral(":LIST_NAME"), name);
    if (!prepared || !query.exec()) {
        m_errorString = queryFailed() + query.lastError().text();
        m_lastQuery = query.lastQuery();
        qDebug().noquote() << m_errorString;
        return std::nullopt;
    }
    if (query.next())
        return query.value(0).toInt();
    m_errorString = QStringLiteral("Список '") + name + QStringLiteral("' не найден");
    qDebug().noquote() << m_errorString;
    return std::nullopt;
}

// Extends form 28 by the field definitions in the payload, with list placeholders replaced by the
// IDs found in this database, then brings the form's existing documents up to the new field list.
// A database without form 28 has nothing to extend, and the part succeeds.
bool DataBaseUpdater::crutchFrdoA(const QJsonObject &partHeader, const QString &payload)
{
    Q_UNUSED(partHeader)
    QSqlQuery select;
    if (!select.exec(QStringLiteral("SELECT FIELDS FROM forms WHERE ID = 28"))) {
        m_errorString = queryFailed() + select.lastError().text();
        m_lastQuery = select.lastQuery();
        return false;
    }
    if (!select.next())
        return true;

    QString fieldsError;
    QJsonObject form = columnJsonObject(select.value(0), nullptr, &fieldsError);
    // Stopping here keeps a definition that cannot be read from being overwritten by one holding
    // the new fields alone.
    if (!fieldsError.isEmpty()) {
        m_errorString = QStringLiteral("Function: crutchFrdoA. Json parse error: ") + fieldsError;
        return false;
    }
    QJsonArray fields = form.value(RecordKey::fields).toArray();

    QVector<QString> ids;
    for (const auto &list : listPlaceholders) {
        const std::optional<int> id = listIdByName(list.first);
        // A list that is not found does not stop the function: its placeholder becomes empty text.
        // Inside quotes that still parses; as a bare value after a key it leaves a gap that the
        // JSON parser below rejects.
        ids << (id ? QString::number(*id) : QString());
    }
    // The replacement works on plain text before parsing, so with an ID of 12 IDL_SEX becomes 12
    // wherever it stands. A new placeholder that contains an earlier one would be broken by the
    // earlier replacement.
    QString appendText = payload;
    for (int i = 0; i < listPlaceholders.size(); ++i)
        appendText.replace(listPlaceholders.at(i).second, ids.at(i));

    QJsonParseError parseError;
    const QJsonDocument appendDoc = QJsonDocument::fromJson(appendText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_errorString
            = QStringLiteral("Function: crutchFrdoA. Json (Append) parse error: ") + parseError.errorString();
        return false;
    }
    // A payload that is valid JSON but not an array adds no fields.
    for (const QJsonValue &definition : appendDoc.array())
        fields.append(definition);
    form.insert(RecordKey::fields, fields);

    QSqlQuery update;
    const bool prepared = update.prepare(QStringLiteral("UPDATE forms SET FIELDS = :FIELDS WHERE ID = 28"));
    update.bindValue(
        QStringLiteral(":FIELDS"), QString::fromUtf8(QJsonDocument(form).toJson(QJsonDocument::Compact)));
    if (!prepared || !update.exec()) {
        m_errorString = queryFailed() + update.lastError().text();
        m_lastQuery = update.lastQuery();
        return false;
    }

    QString documentsError;
    // A failure here is logged but does not fail the part, as the form itself has been extended by
    // now. The whole field list is passed, so documents also gain older fields they lack.
    if (!updateFormExistDocuments(28, fields, &documentsError)) {
        m_errorString
            = QStringLiteral("Function: crutchFrdoA. Не удалось обновить поля имеющихся документов");
        // One string: the stream would put a blank between the fixed text and the error.
        qDebug().noquote() << m_errorString + documentsError;
    }
    return true;
}

// Gives each document of the form the fields it lacks, stored under the tag as a copy of the
// definition without that tag. Entries already there are left alone: a document with "a" and
// definitions tagged "a" and "b" gains only "b", and a second run changes nothing. The first
// failed write ends the pass, and earlier writes are not undone here.
bool DataBaseUpdater::updateFormExistDocuments(int formId, const QJsonArray &fields, QString *error)
{
    QSqlQuery select;
    const bool prepared
        = select.prepare(QStringLiteral("SELECT ID, CONTENT FROM docs WHERE DOC_TYPE = :DOC_TYPE"));
    select.bindValue(QStringLiteral(":DOC_TYPE"), formId);
    if (!prepared || !select.exec()) {
        if (error)
            *error = QStringLiteral("SqlError: ") + select.lastError().text();
        return false;
    }
    // Read every row before writing, so the updates never run under an open cursor.
    QVector<QPair<QVariant, QVariant>> rows;
    while (select.next())
        rows.append({ select.value(0), select.value(1) });
    select.finish();

    for (const auto &row : rows) {
        QString parseError;
        QJsonObject content = columnJsonObject(row.second, nullptr, &parseError);
        if (!parseError.isEmpty()) {
            qDebug().noquote() << QStringLiteral("DataBaseUpdater::updateFormExistDocuments(). JsonError: ")
                    + parseError;
            // Content that does not parse is left as it is and does not fail the pass.
            continue;
        }
        bool changed = false;
        for (const QJsonValue &value : fields) {
            QJsonObject definition = value.toObject();
            const QString tag = definition.value(RecordKey::tag).toString();
            // Without a tag there is no key to store under. Of two definitions with the same tag
            // the first one wins, since its insertion makes the second count as present.
            if (tag.isEmpty() || content.contains(tag))
                continue;
            definition.remove(RecordKey::tag);
            content.insert(tag, definition);
            changed = true;
        }
        if (!changed)
            continue;
        QSqlQuery update;
        const bool prepared
            = update.prepare(QStringLiteral("UPDATE docs SET CONTENT = :CONTENT WHERE ID = :ID"));
        // Bound as bytes, which Qt's SQLite driver stores as a BLOB, whereas crutchFrdoA binds
        // FIELDS as text.
        update.bindValue(QStringLiteral(":CONTENT"), QJsonDocument(content).toJson(QJsonDocument::Compact));
        update.bindValue(QStringLiteral(":ID"), row.first);
        if (!prepared || !update.exec()) {
            if (error)
                *error = QStringLiteral("SqlError: ") + update.lastError().text();
            return false;
        }
    }
    return true;
}
