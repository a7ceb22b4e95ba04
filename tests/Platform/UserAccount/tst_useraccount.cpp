/*
 * Checks how the login shell is picked: one step turns a password-entry field into a path, with
 * /bin/sh for a null or empty field, and the full lookup must match the passwd entry of whoever
 * runs the test.
 */
#include "Platform/UserAccount/UserAccount.h"

#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace lindric;

class UserAccountTest : public QObject {
    Q_OBJECT

private slots:
    void shellFromEntry_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("null");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no shell field") << QByteArray() << true << "/bin/sh";
        QTest::newRow("empty shell field") << QByteArray("") << false << "/bin/sh";
        QTest::newRow("named shell") << QByteArray("/usr/bin/fish") << false << "/usr/bin/fish";
    }

    void shellFromEntry()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, null);
        QFETCH(QString, expected);
        // A default QByteArray still gives a non-null pointer to an empty string, so the null
        // column is what gets a real nullptr into the call.
        QCOMPARE(UserAccount::shellFromEntry(null ? nullptr : field.constData()), expected);
    }

    void loginShellIsTheAccountsShell()
    {
        const passwd *entry = ::getpwuid(::getuid());
        const QString expected = entry && entry->pw_shell && *entry->pw_shell
            ? QString::fromLocal8Bit(entry->pw_shell)
            : QStringLiteral("/bin/sh");
        QCOMPARE(UserAccount::loginShell(), expected);
    }
};

QTEST_GUILESS_MAIN(UserAccountTest)
#include "tst_useraccount.moc"
