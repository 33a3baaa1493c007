#pragma once
// "tessaryn --config ...": reads and changes the settings key without a
// screen. args are the words after "--config":
//   get NAME                 the value, or the settings table's default when unset
//   set NAME VALUE [--type dword|sz|binary]
//                            stores VALUE with the table's type; --type is needed
//                            for a value the table does not know (binary as hex)
//   unset NAME               removes the value
//   list [SUBKEY]            every stored value below the settings key or SUBKEY,
//                            one per line: NAME, type and value, tab-separated
//   set-password LOCAL|SMTPPW|FTPCRT
//                            reads one line from the input and stores it scrambled
//                            (an empty line removes the password)
// NAME is a value of the settings key ("LanguageFile") or a subkey and a value
// joined by "/" or "\" ("Settings/QuickMode"); the value name is everything
// after the first separator. Works on glngSettingsRoot, which start-up sets.
// Stored passwords are never printed: get and list show "(scrambled, set)" or
// "(not set)", and plain set refuses them.
// Returns 0 on success, 1 when the settings store did not take a change, 2 on
// a wrong call; errors are one line on err.

#include <QStringList>
#include <QTextStream>

int RunConfigCommand(const QStringList& args, QTextStream& in, QTextStream& out, QTextStream& err);
// As above, reading a password from standard input (without echo on a terminal).
int RunConfigCommand(const QStringList& args, QTextStream& out, QTextStream& err);
