#include "BuiltinSynth.h"

#include <SDL2/SDL.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

#include "MidiOut.h"
#include "SystemDevices.h"

namespace platform {

namespace {

// The General MIDI SoundFonts of Debian, best first.
constexpr const char* kSoundFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", // fluid-soundfont-gm
    "/usr/share/sounds/sf2/default-GM.sf2", // the alternatives link
    "/usr/share/soundfonts/default.sf2",    // the same, newer location
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   // timgm6mb-soundfont
};

// Sound servers before raw devices, so that other programs keep sounding alongside; the first
// that starts is used. Drivers this FluidSynth lacks are left out.
constexpr const char* kAudioDrivers[] = {"pulseaudio", "pipewire", "jack", "alsa", "sdl2", "oss"};

constexpr std::uint8_t kSustain = 64;
constexpr std::uint8_t kSostenuto = 66;

class SynthEngine {
public:
    static SynthEngine& Instance() {
        static SynthEngine engine;
        return engine;
    }

    ~SynthEngine() {
        std::lock_guard lock(m_mutex);
        StopAudio();
        Unload();
    }

    // Makes the engine ready for one more open handle; null when it cannot sound.
    fluid_synth_t* Acquire() {
        std::lock_guard lock(m_mutex);
        if (!Load()) return nullptr;
        if (!m_bOffline && !m_pDriver && !StartAudio()) return nullptr;
        ++m_nOpen;
        return m_pSynth;
    }

    void Release() {
        std::lock_guard lock(m_mutex);
        --m_nOpen;
    }

    int SetOffline(bool bOffline) {
        std::lock_guard lock(m_mutex);
        if (bOffline == m_bOffline) return 0;
        if (m_nOpen > 0) return 1;
        m_bOffline = bOffline;
        if (m_pDriver) {
            // A driver may have moved the engine to its own sample rate.
            StopAudio();
            Unload();
        }
        return 0;
    }

    template <typename Sample> int Render(Sample* pLeftRight, std::uint32_t nFrames) {
        std::lock_guard lock(m_mutex);
        if (!m_bOffline || !pLeftRight || !Load()) return 1;
        int nResult;
        if constexpr (std::is_same_v<Sample, float>)
            nResult = fluid_synth_write_float(m_pSynth, static_cast<int>(nFrames), pLeftRight, 0, 2,
                                              pLeftRight, 1, 2);
        else
            nResult = fluid_synth_write_s16(m_pSynth, static_cast<int>(nFrames), pLeftRight, 0, 2,
                                            pLeftRight, 1, 2);
        return nResult == FLUID_OK ? 0 : 1;
    }

    // Reverb and chorus keep ringing after every voice is cut, for a second and more; their
    // output is muted with the voices and comes back with the next note, over what little of
    // the tail is left by then.
    void MuteEffects() {
        fluid_synth_set_reverb_group_level(m_pSynth, -1, 0.0);
        fluid_synth_set_chorus_group_level(m_pSynth, -1, 0.0);
        m_bEffectsMuted = true;
    }

    void UnmuteEffects() {
        if (!m_bEffectsMuted.load(std::memory_order_relaxed) || !m_bEffectsMuted.exchange(false))
            return;
        fluid_synth_set_reverb_group_level(m_pSynth, -1, m_dReverbLevel);
        fluid_synth_set_chorus_group_level(m_pSynth, -1, m_dChorusLevel);
    }

    std::string DriverName() {
        std::lock_guard lock(m_mutex);
        return m_strDriver;
    }

    std::string SoundFont() {
        std::lock_guard lock(m_mutex);
        return m_strSoundFont;
    }

private:
    SynthEngine() = default;

    bool Load() {
        if (m_pSynth) return true;
        QuietSystemLibraries();
        m_pSettings = new_fluid_settings();
        if (!m_pSettings) return false;
        fluid_settings_setnum(m_pSettings, "synth.sample-rate", kSynthSampleRate);
        // Locking 140 MB of samples into memory fails for ordinary users and gains nothing here.
        fluid_settings_setint(m_pSettings, "synth.lock-memory", 0);
        // GS and XG messages in files are addressed to device 0x10; universal ones to 0x7F.
        fluid_settings_setint(m_pSettings, "synth.device-id", 0x10);
        fluid_settings_setstr(m_pSettings, "audio.jack.id", "Tonvelo");
        fluid_settings_setint(m_pSettings, "audio.jack.autoconnect", 1);
        fluid_settings_setstr(m_pSettings, "audio.pulseaudio.media-role", "music");
        m_pSynth = new_fluid_synth(m_pSettings);
        if (m_pSynth) {
            for (const char* pszPath : kSoundFonts) {
                if (access(pszPath, R_OK) != 0) continue;
                if (fluid_synth_sfload(m_pSynth, pszPath, 1) != FLUID_FAILED) {
                    m_strSoundFont = pszPath;
                    fluid_synth_get_reverb_group_level(m_pSynth, 0, &m_dReverbLevel);
                    fluid_synth_get_chorus_group_level(m_pSynth, 0, &m_dChorusLevel);
                    m_bEffectsMuted = false;
                    return true;
                }
            }
        }
        Unload();
        return false;
    }

    void Unload() {
        if (m_pSynth) delete_fluid_synth(m_pSynth);
        if (m_pSettings) delete_fluid_settings(m_pSettings);
        m_pSynth = nullptr;
        m_pSettings = nullptr;
        m_strSoundFont.clear();
    }

    bool StartAudio() {
        std::vector<std::string> available;
        fluid_settings_foreach_option(
            m_pSettings, "audio.driver", &available,
            [](void* pData, const char*, const char* pszOption) {
                static_cast<std::vector<std::string>*>(pData)->emplace_back(pszOption);
            });
        for (const char* pszDriver : kAudioDrivers) {
            if (std::find(available.begin(), available.end(), pszDriver) == available.end())
                continue;
            const bool bSdl = std::string_view(pszDriver) == "sdl2";
            // FluidSynth's SDL driver expects the program to have started SDL's audio.
            if (bSdl && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) continue;
            fluid_settings_setstr(m_pSettings, "audio.driver", pszDriver);
            m_pDriver = new_fluid_audio_driver(m_pSettings, m_pSynth);
            if (m_pDriver) {
                m_strDriver = pszDriver;
                m_bSdlAudio = bSdl;
                return true;
            }
            if (bSdl) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        return false;
    }

    void StopAudio() {
        if (m_pDriver) delete_fluid_audio_driver(m_pDriver);
        m_pDriver = nullptr;
        m_strDriver.clear();
        if (m_bSdlAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_bSdlAudio = false;
    }

    std::mutex m_mutex;
    fluid_settings_t* m_pSettings = nullptr;
    fluid_synth_t* m_pSynth = nullptr;
    fluid_audio_driver_t* m_pDriver = nullptr;
    std::string m_strDriver;
    std::string m_strSoundFont;
    bool m_bSdlAudio = false;
    bool m_bOffline = false;
    int m_nOpen = 0;
    double m_dReverbLevel = 0;
    double m_dChorusLevel = 0;
    std::atomic<bool> m_bEffectsMuted{false};
};

class SynthPort final : public MidiOutPort {
public:
    explicit SynthPort(fluid_synth_t* pSynth) : m_pSynth(pSynth) {}
    ~SynthPort() override { SynthEngine::Instance().Release(); }

    // Whatever the engine makes of a well-formed message, it has been handed over: a note-off
    // for a note that no longer sounds is no failure of the send.
    int SendShort(std::uint32_t dwMsg) override {
        const int status = static_cast<int>(dwMsg & 0xFF);
        const int channel = status & 0x0F;
        const int data1 = static_cast<int>((dwMsg >> 8) & 0x7F);
        const int data2 = static_cast<int>((dwMsg >> 16) & 0x7F);
        switch (status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(m_pSynth, channel, data1);
            return 0;
        case 0x90:
            if (data2 > 0) SynthEngine::Instance().UnmuteEffects();
            fluid_synth_noteon(m_pSynth, channel, data1, data2);
            return 0;
        case 0xA0:
            fluid_synth_key_pressure(m_pSynth, channel, data1, data2);
            return 0;
        case 0xB0:
            fluid_synth_cc(m_pSynth, channel, data1, data2);
            return 0;
        case 0xC0:
            fluid_synth_program_change(m_pSynth, channel, data1);
            return 0;
        case 0xD0:
            fluid_synth_channel_pressure(m_pSynth, channel, data1);
            return 0;
        case 0xE0:
            fluid_synth_pitch_bend(m_pSynth, channel, data1 | (data2 << 7));
            return 0;
        default:
            // System common and real-time messages mean nothing to the synthesizer.
            return ShortMessageLength(static_cast<std::uint8_t>(status)) ? 0 : 1;
        }
    }

    int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) override {
        if (!pData || dwLength < 2 || pData[0] != 0xF0) return 1;
        // FluidSynth takes the message without its framing bytes.
        int nBody = static_cast<int>(dwLength) - 1;
        if (pData[dwLength - 1] == 0xF7) --nBody;
        const int nResult = fluid_synth_sysex(m_pSynth, reinterpret_cast<const char*>(pData + 1),
                                              nBody, nullptr, nullptr, nullptr, 0);
        return nResult == FLUID_OK ? 0 : 1;
    }

    void Reset() override {
        // Pedals first: FluidSynth's all-sounds-off spares the notes that a pedal holds, and a
        // pedal left down would hold the next song's notes.
        for (int channel = 0; channel < 16; ++channel) {
            fluid_synth_cc(m_pSynth, channel, kSustain, 0);
            fluid_synth_cc(m_pSynth, channel, kSostenuto, 0);
        }
        fluid_synth_all_sounds_off(m_pSynth, -1);
        SynthEngine::Instance().MuteEffects();
    }

private:
    fluid_synth_t* m_pSynth;
};

class SynthDevice final : public MidiOutDevice {
public:
    std::string Name() const override { return "Built-in Synthesizer"; }

    std::unique_ptr<MidiOutPort> Open() override {
        fluid_synth_t* pSynth = SynthEngine::Instance().Acquire();
        if (!pSynth) return nullptr;
        return std::make_unique<SynthPort>(pSynth);
    }
};

} // namespace

std::shared_ptr<MidiOutDevice> BuiltinSynthDevice() {
    static const auto pDevice = std::make_shared<SynthDevice>();
    return pDevice;
}

int BuiltinSynthSetOffline(bool bOffline) {
    return SynthEngine::Instance().SetOffline(bOffline);
}

int BuiltinSynthRender(float* pLeftRight, std::uint32_t nFrames) {
    return SynthEngine::Instance().Render(pLeftRight, nFrames);
}

int BuiltinSynthRender(std::int16_t* pLeftRight, std::uint32_t nFrames) {
    return SynthEngine::Instance().Render(pLeftRight, nFrames);
}

std::string BuiltinSynthAudioDriver() {
    return SynthEngine::Instance().DriverName();
}

std::string BuiltinSynthSoundFont() {
    return SynthEngine::Instance().SoundFont();
}

} // namespace platform
