/*
 * Turns the program's command line into a CommandLineOptions. subRelaxCommandLine cuts a single
 * text into pieces. InterpretCommandLine first checks the whole line for an installer call, then
 * walks every piece. It matches switches through normalisedSwitch, so "/Start" and "--start" are
 * the same switch, and builds task paths through WithTaskExtension. isSwitch keeps a switch from
 * being taken as the source or destination after /add. CommandLineHelp returns the fixed usage
 * text.
 */
#include "app/CommandLine.h"

#include "core/Messages.h"

QStringList subRelaxCommandLine(const QString& commandLine)
{
    QString walked;
    // On a std::exception the error is logged and the text built so far is still split and
    // returned.
    try {
        walked.reserve(commandLine.size());
        bool inQuotes = false;
        for (QChar c : commandLine) {
            if (c == QLatin1Char('"')) {
                inQuotes = !inQuotes;
                walked += c;
            } else if (c == QLatin1Char(' ') && !inQuotes) {
                walked += QLatin1Char('|');
            } else {
                walked += c;
            }
        }
        walked.replace(QLatin1Char('"'), QLatin1Char('|'));
        // One replace pass is not enough: "|||" becomes "||" after the first pass and "|" after
        // the second.
        while (walked.contains(QLatin1String("||")))
            walked.replace(QLatin1String("||"), QLatin1String("|"));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("subRelaxCommandLine"), 0, QString::fromLocal8Bit(e.what()));
    }
    return walked.split(QLatin1Char('|'));
}

// The ending is compared without case, so "Daily.QVB" stays as it is. "daily" becomes "daily.qvb",
// "daily.qv" becomes "daily.qv.qvb", and an empty path becomes ".qvb".
QString WithTaskExtension(const QString& path)
{
    if (path.right(4).compare(QLatin1String(".qvb"), Qt::CaseInsensitive) == 0)
        return path;
    return path + QLatin1String(".qvb");
}

namespace {
// "--start" → "/start"; other spellings unchanged. Lower-cased.
QString normalisedSwitch(const QString& piece)
{
    // "--Start" becomes "/start". A bare "--" stays "--" because of the size check, and
    // single-dash pieces such as "-h" only lose their case.
    QString s = piece.toLower();
    if (s.startsWith(QLatin1String("--")) && s.size() > 2)
        s = QLatin1Char('/') + s.mid(2);
    return s;
}
// The switches of the command line, as normalisedSwitch gives them.
bool isSwitch(const QString& piece)
{
    // Help and version are compared on the raw piece, case included, because normalisedSwitch
    // would turn "--help" into "/help", which is not in the list.
    static const QStringList kSwitches = {"/stay",   "/add",  "/close", "/zip",   "/encrypt",
                                          "/chk",    "/direct", "/edit", "/start", "/silent"};
    return kSwitches.contains(normalisedSwitch(piece)) || piece == QLatin1String("--help")
           || piece == QLatin1String("-h") || piece == QLatin1String("--version");
}
}  // namespace

CommandLineOptions InterpretCommandLine(const QStringList& pieces)
{
    CommandLineOptions o;

    // Kept for the installer check and for the fallback that rejoins the pieces when no switch is
    // found.
    QStringList nonEmpty;
    for (const QString& p : pieces)
        if (!p.isEmpty())
            nonEmpty << p;
    // The installer's calls are recognised only as the whole command line,
    // written exactly so.
    if (nonEmpty.size() == 1) {
        // Compared exactly, case included, unlike the other switches. "/Uninstall", or
        // "/uninstall" next to another piece, falls through to the normal walk and ends up as a
        // task path.
        if (nonEmpty[0] == QLatin1String("/uninstall") || nonEmpty[0] == QLatin1String("--uninstall")) {
            o.uninstall = true;
            return o;
        }
        if (nonEmpty[0] == QLatin1String("/svcinit") || nonEmpty[0] == QLatin1String("--svcinit")) {
            o.svcinit = true;
            return o;
        }
    }

    // This walks pieces rather than nonEmpty, so the lookahead of /add can land on an empty piece.
    // An empty piece is not a switch, so the source becomes empty and no destination is taken.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (piece.isEmpty())
            continue;
        const QString s = normalisedSwitch(piece);
        bool recognised = true;
        if (s == QLatin1String("/stay")) {
            o.stay = true;
        } else if (s == QLatin1String("/add")) {
            o.add = true;
            // Source and destination follow; they are also seen again as
            // plain pieces, so a task named after /add is not found.
            // A switch is never taken for one of them: "/add SOURCE /close"
            // has no destination.
            o.addSource = i + 1 < pieces.size() && !isSwitch(pieces[i + 1]) ? pieces[i + 1] : QString();
            // A destination is taken only when a source was taken, and only if the piece two
            // places on is not a switch.
            o.addDestination = !o.addSource.isEmpty() && i + 2 < pieces.size() && !isSwitch(pieces[i + 2])
                                   ? pieces[i + 2]
                                   : QString();
        } else if (s == QLatin1String("/close")) {
            o.close = true;
        } else if (s == QLatin1String("/zip")) {
            o.zip = true;
        } else if (s == QLatin1String("/encrypt")) {
            o.encrypt = true;
        } else if (s == QLatin1String("/chk")) {
            o.chk = true;
        } else if (s == QLatin1String("/direct")) {
            o.direct = true;
        } else if (s == QLatin1String("/edit")) {
            o.edit = true;
        } else if (s == QLatin1String("/start")) {
            o.start = true;
        } else if (s == QLatin1String("/silent")) {
            o.silent = true;
        } else if (piece == QLatin1String("--help") || piece == QLatin1String("-h")) {
            o.help = true;
        } else if (piece == QLatin1String("--version")) {
            o.version = true;
        } else {
            recognised = false;
            // Only the first unrecognised piece names the task, and later ones are ignored. For
            // "mytask /start extra" the task is "mytask.qvb".
            if (o.taskPath.isEmpty())
                o.taskPath = WithTaskExtension(piece);
        }
        if (recognised)
            o.anySwitch = true;
    }

    // Without any switch, the pieces "C:\My" and "Tasks\daily" rejoin as "C:\My Tasks\daily.qvb".
    // Runs of blanks come back as one blank, since empty pieces were dropped.
    if (!o.anySwitch) {
        QString whole = nonEmpty.join(QLatin1Char(' '));
        whole.remove(QLatin1Char('"'));
        // An empty line leaves the task path empty instead of ".qvb".
        o.taskPath = whole.isEmpty() ? QString() : WithTaskExtension(whole);
    }
    return o;
}

QString CommandLineHelp()
{
    // A single literal; nothing in it depends on settings, the task or the environment.
    return QStringLiteral(
        "Usage: tessaryn [TASK] [SWITCHES]\n"
        "       tessaryn --config COMMAND ...\n"
        "       tessaryn TASK --task list | set NAME VALUE | unset NAME\n"
        "       tessaryn TASK --element list | add SOURCE DEST [FLAGS] | set N FIELD VALUE | remove N\n"
        "       tessaryn TASK --exclude list | add PATTERN | remove PATTERN [--element N]\n"
        "       tessaryn TASK --element add-website DEST --url URL ...\n"
        "       tessaryn TASK --check [--full] [--password-stdin]\n"
        "       tessaryn --restore SOURCE TARGET [RESTORE OPTIONS]\n"
        "       tessaryn TASK --restore TARGET [RESTORE OPTIONS]\n"
        "\n"
        "Quorvane Tessaryn backs up folders, files and websites.\n"
        "TASK is a task file; \".qvb\" is added when missing. Without a task the last\n"
        "task used is opened.\n"
        "\n"
        "Switches (also written with two dashes, e.g. --start):\n"
        "  /start                 run TASK without a window and exit: 0 = no errors,\n"
        "                         1 = errors, 2 = some files could not be backed up\n"
        "  /silent                background instance: runs the automatic backups\n"
        "  /stay                  with /silent: stay resident even without rules\n"
        "  /add SOURCE DEST       add an element to TASK (name TASK first)\n"
        "  /close                 with /add: save TASK and exit without a window\n"
        "  /zip, /encrypt         with /add: pack / encrypt each file\n"
        "  /chk                   with /add: verify the task after each run\n"
        "  /direct                with /add: files directly below DEST, without\n"
        "                         the source path\n"
        "  /edit                  open TASK in the main window\n"
        "  --help, --version      this text, the version\n"
        "\n"
        "Settings without a screen:\n"
        "  --config get NAME              print a value (its default when unset)\n"
        "  --config set NAME VALUE        store a value [--type dword|sz|binary]\n"
        "  --config unset NAME            remove a value\n"
        "  --config list [SUBKEY]         print every value with its type\n"
        "  --config set-password LOCAL|SMTPPW|FTPCRT\n"
        "                                 read a password from standard input\n"
        "  NAME is a value of the settings key (LanguageFile) or SUBKEY/VALUE\n"
        "  (Settings/QuickMode, app/lastfile).\n"
        "\n"
        "A task's options without a screen:\n"
        "  TASK --task list               every option with its value and meaning\n"
        "  TASK --task set NAME VALUE     IKR, SYNC, CHK, DELDEST, NAP, ANZ, LOGMAIL,\n"
        "                                 LOGPRINT, LOGDELETE, MAILTO, BEFORE, AFTER\n"
        "  TASK --task unset NAME         back to the default\n"
        "  Exit code 0 done, 1 the task could not be opened or saved, 2 wrong call.\n"
        "\n"
        "A task's elements without a screen (checked as the element editor checks them):\n"
        "  TASK --element list            number, source, destination, flags; one line each\n"
        "  TASK --element add SOURCE DEST [--zip] [--encrypt] [--versioned] [--whole-path]\n"
        "                 [--no-whole-path] [--no-subfolders] [--inactive]\n"
        "                                 prints the new element's number\n"
        "  TASK --element set N FIELD VALUE  source, destination, subfolders, versioned,\n"
        "                                 whole-path, encrypt, zip, active (on/off)\n"
        "  TASK --element remove N        the element and its own exclusions\n"
        "  Exit code 0 done, 1 the task could not be opened or saved, 2 wrong call.\n"
        "A task's exclusions without a screen:\n"
        "  TASK --exclude list            the task-wide patterns (e.g. *.tmp)\n"
        "  TASK --exclude add PATTERN     exclude files and folders matching PATTERN\n"
        "  TASK --exclude remove PATTERN  remove a pattern\n"
        "  ... --element N                the same for element N: files or folders\n"
        "                                 below its source, relative or absolute\n"
        "\n"
        "A website element without a screen (passwords: FTP, then database, one line\n"
        "each on standard input; the wizard's checks run first):\n"
        "  TASK --element add-website DEST --url URL --ftp-host HOST[:PORT]\n"
        "       --ftp-user USER [--ftp-folder PATH] [--ftps [--ftp-certificate SHA256]]\n"
        "       [--db-host HOST[:PORT]]\n"
        "       [--db-name NAME] [--db-user USER] [--files-only | --database-only]\n"
        "  Exit code 0 added, 1 a check failed or the task could not be saved, 2 wrong call.\n"
        "\n"
        "Checking a task's backup without a screen (nothing in the backup changes):\n"
        "  TASK --check                   quick: every copy exists, size and time match\n"
        "  TASK --check --full            every copy compared bit for bit with its source\n"
        "  --full --password-stdin        passwords for encrypted copies, one per line,\n"
        "                                 tried after the stored one and an empty one\n"
        "  Exit code 0 every copy is sound, 1 the check failed or was stopped (task or\n"
        "  destination not reachable, nothing checked), 2 copies missing or different\n"
        "  (or a wrong call). Problems go to standard error, one per line.\n"
        "Restoring without a screen:\n"
        "  --restore SOURCE TARGET        restore the backup folder SOURCE (a folder, or\n"
        "                                 \"[remote backup]/path\" on the stored FTP account)\n"
        "                                 into TARGET\n"
        "  TASK --restore TARGET          restore every destination of TASK, element N\n"
        "                                 into TARGET/N\n"
        "  --as-of YYYY-MM-DD[THH:MM]     the copies as they were then (versions)\n"
        "  --only PATTERN                 only matching paths (repeatable; * ? wildcards)\n"
        "  --overwrite                    replace files that exist in TARGET (else kept)\n"
        "  --password-stdin               more passwords to try, one per line\n"
        "  Exit code 0 all restored, 1 failed or stopped, 2 some files not restored\n"
        "  or kept, or a wrong call.\n"
        "\n"
        "Environment: TESSARYN_HOME=DIR keeps every setting and data file below DIR.\n");
}
