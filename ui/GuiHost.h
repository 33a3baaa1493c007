#pragma once
// The windows side of start-up: what an interactive or background process
// with a display shows.

#include "core/ModeHost.h"

#include <memory>

class frmMain;

class GuiHost : public ModeHost {
public:
    GuiHost();
    ~GuiHost() override;
    int runInteractive(const CommandLineOptions& options) override;
    int runBackground(const CommandLineOptions& options, bool stayResident,
                      const QList<AutoBackupStart>& runNow) override;

private:
    std::unique_ptr<frmMain> main_;
};
