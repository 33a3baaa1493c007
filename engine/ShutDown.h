#pragma once
// "Sicherung starten und PC herunterfahren": save the task, back it up and
// switch the computer off. The switching off goes through a PowerControl
// that tests replace.

class BackupRun;

class PowerControl {
public:
    virtual ~PowerControl() = default;
    // Asks the system to power off; false when it refused.
    virtual bool powerOff();
};
// Process-wide; null restores the system's.
void SetPowerControl(PowerControl* control);

// subBackupAndShutDown: returns true when the computer was asked to power
// off. Every question goes through the Interaction.
bool subBackupAndShutDown(BackupRun& run);

// The same in two steps, for a caller that runs the backup as a job: the
// questions before the run and the saving of the task (false: no run), and
// after the run with its exit code (0: nothing to tell) the last question and
// the power-off (true when the computer was asked to power off).
bool PrepareBackupAndShutDown();
bool ShutDownAfterRun(int runExitCode);
