#pragma once
// What a run does (giRunKind): a backup, a check of the last backup (full or
// quick), or a count of the size a backup would need.

enum class RunKind : int { Backup = 0, FullCheck = 1, QuickCheck = 2, SizeCount = 3 };
