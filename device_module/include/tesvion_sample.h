// The module's implementation of the host interface. Exported whole so that a host built
// against it can copy, assign and destroy device objects itself.
#pragma once

#include <string>

#include "tesvion.h"
#include "tesvion_export.h"

class TESVION_EXPORT TesvionSample : public Tesvion {
  public:
    // The handler is not used.
    explicit TesvionSample(SRIEventHandler* handler);
    TesvionSample(const TesvionSample& other);
    TesvionSample& operator=(const TesvionSample& other);

    int Initial() override;
    int Release() override;
    int Start() override;
    int Stop() override;
    bool Process(Resolution resolution, ViveSR::anipal::Eye::VerboseData& data, char* buffer,
                 unsigned int& frame, unsigned int& time) override;
    std::string GetFirmwareVersion() override;
    std::string GetSerialNumber() override;
    int UpdateTimeSync(bool enable) override;
    int GetSystemClock(int* clock) override;
    int InitialCalibration(int& pointCount) override;
    int ConfigIPDSetting(int eye, float ipd) override;
    int ClearCalibration(int eye) override;
    int ReleaseCalibration(int eye) override;
    int StartCalibration(int eye) override;
    int GetResult(int eye) override;
    int CollectCalibrationData(int eye, ViveSR::anipal::Eye::Vector3 target) override;
    int ComputeCalibrationData(int eye) override;
    int StopCalibration(int eye) override;
    bool IsUserNeedCalibration() override;

    virtual ~TesvionSample();

  private:
    // Carried by copies and nothing else; the device object holds no tracking state.
    void* reserved_ = nullptr;
};
