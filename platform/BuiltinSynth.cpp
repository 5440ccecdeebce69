#include "BuiltinSynth.h"

#include <SDL2/SDL.h>
#include <fluidsynth.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Clock.h"
#include "MidiOut.h"
#include "ServiceOverrides.h"
#include "SynthScheduler.h"
#include "SynthSoundFont.h"
#include "SystemDevices.h"

namespace platform {

namespace {

// FluidSynth frees an instrument's samples once nothing uses it: megabytes in blocks of every
// size, which the allocator keeps in the middle of its heaps, where a later song's samples fit
// only in part. Over an evening of songs the process would keep tens of megabytes it no longer
// uses; this hands the free pages back. It walks the heaps once, 2 to 4 ms, on the engine's own
// thread.
void GiveFreedSamplesBack() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// A program change, or a reset by system-exclusive message, can free an instrument's samples
// on whatever thread applies it, the sound device's included, where the give-back must not run.
// It is set there and looked at by the engine's thread a little later.
std::atomic<bool> g_bInstrumentsMayHaveLeft = false;
constexpr auto kGiveBackDelay = std::chrono::seconds(2);

// Sound servers before raw devices, so that other programs keep sounding alongside; the first
// that starts is used. Drivers this FluidSynth lacks are left out.
constexpr const char* kAudioDrivers[] = {"pulseaudio", "pipewire", "jack", "alsa", "sdl2", "oss"};

std::string JoinNames(const std::vector<std::string>& names) {
    std::string strText;
    for (const std::string& strName : names)
        strText += (strText.empty() ? "" : ", ") + strName;
    return strText;
}

constexpr std::uint8_t kSustain = 64;
constexpr std::uint8_t kSostenuto = 66;

// Whatever the engine makes of a well-formed message, it has been handed over: a note-off for a
// note that no longer sounds is no failure of the send.
int ApplyShort(fluid_synth_t* pSynth, std::uint32_t dwMsg);
int ApplyLong(fluid_synth_t* pSynth, const std::uint8_t* pData, std::uint32_t dwLength);
void Silence(fluid_synth_t* pSynth);

// What a send returns for a message, without sending it.
int CheckShort(std::uint32_t dwMsg) {
    const auto status = static_cast<std::uint8_t>(dwMsg & 0xFF);
    return ShortMessageLength(status) ? 0 : 1;
}

int CheckLong(const std::uint8_t* pData, std::uint32_t dwLength) {
    return pData && dwLength >= 2 && pData[0] == 0xF0 ? 0 : 1;
}

class SynthEngine {
public:
    static SynthEngine& Instance() {
        static SynthEngine engine;
        return engine;
    }

    ~SynthEngine() {
        {
            std::lock_guard jobs(m_jobMutex);
            m_bQuit = true;
        }
        m_jobPosted.notify_all();
        if (m_worker.joinable()) m_worker.join();
        std::lock_guard lock(m_mutex);
        StopAudio();
        Unload();
    }

    // Makes the engine ready for one more open handle; null when it cannot sound, and the
    // reason is set for MidiOutGetOpenError. Waits for a load under way in the background.
    fluid_synth_t* Acquire() {
        std::lock_guard lock(m_mutex);
        if (!Load()) {
            SetMidiOutOpenError(m_strLoadError);
            return nullptr;
        }
        if (!m_bOffline && !m_pDriver && !StartAudio()) {
            SetMidiOutOpenError(m_strAudioError);
            return nullptr;
        }
        // Offline, the clock's reading at the first open lies at the next frame to render.
        if (m_bOffline && m_nOpen == 0) AnchorOffline();
        ++m_nOpen;
        return m_pSynth;
    }

    // Null when the audio driver renders on its own and messages cannot wait for their frame.
    SynthScheduler* Scheduler() {
        std::lock_guard lock(m_mutex);
        return m_bOffline || m_bScheduling ? &m_Scheduler : nullptr;
    }

    // Whether the sound device's callback renders: every message then goes through the
    // scheduler, and only the callback calls the engine's channel functions.
    bool QueuesEverything() {
        std::lock_guard lock(m_mutex);
        return !m_bOffline && m_bScheduling;
    }

    // Loads and keeps the samples of the preset a program change on nChannel will choose, then
    // queues the change with queue(): the callback that applies it reads nothing from the disk.
    // nBankMsb is the bank the sender last chose on the channel, -1 when it chose none.
    template <typename Queue>
    int QueueProgramChange(int nChannel, int nBankMsb, int nProgram, Queue queue) {
        std::lock_guard pins(m_pinMutex);
        if (m_pPinSynth && m_nPinSoundFontId >= 0) {
            std::vector<PinnedPreset> pinned;
            {
                // From the first call under FluidSynth's lock, which a busy machine may keep
                // this thread from letting go of.
                const LoadUnderWay loading(m_nLoadsUnderWay);
                int nSoundFont = 0, nBank = 0, nOldProgram = 0;
                const bool bKnown = fluid_synth_get_program(m_pPinSynth, nChannel, &nSoundFont,
                                                            &nBank, &nOldProgram) == FLUID_OK;
                const bool bDrums = nChannel == 9 || (bKnown && nBank >= kDrumBank);
                if (bDrums)
                    nBank = kDrumBank;
                else if (nBankMsb >= 0)
                    nBank = nBankMsb;
                else if (!bKnown || nBank >= kDrumBank)
                    nBank = 0;
                pinned = PinPrograms(m_pPinSynth, m_nPinSoundFontId,
                                     {{std::uint16_t(nBank), std::uint8_t(nProgram & 0x7F)}});
            }
            // The callback may apply it as soon as it is queued: the samples are in.
            const int nResult = queue();
            const std::uint64_t qwQueuedTo = m_Scheduler.QueuedThrough();
            for (const PinnedPreset& preset : pinned) {
                const auto same = [&](const ChangePin& pin) { return Same(pin.preset, preset); };
                const auto it = std::find_if(m_ChangePins.begin(), m_ChangePins.end(), same);
                if (it != m_ChangePins.end())
                    it->qwQueuedTo = qwQueuedTo;
                else
                    m_ChangePins.push_back({preset, qwQueuedTo});
            }
            return nResult;
        }
        return queue();
    }

    // True when Acquire would answer at once; otherwise starts loading in the background.
    bool Prepare() {
        if (m_nPendingJobs.load() > 0) return false;
        if (m_bAttempted.load()) return true;
        Post([this] {
            std::lock_guard lock(m_mutex);
            if (Load() && !m_bOffline && !m_pDriver) StartAudio();
        });
        return false;
    }

    void SetSoundFont(const std::string& strPath) {
        std::lock_guard lock(m_mutex);
        if (strPath == m_strWantedSoundFont) return;
        m_strWantedSoundFont = strPath;
        if (m_pSynth && m_nOpen > 0) return;
        Unload();
        m_bAttempted = false;
    }

    int LoadSoundFont(const std::string& strPath, std::string& strError) {
        std::lock_guard lock(m_mutex);
        const std::string strPrevious = m_strWantedSoundFont;
        m_strWantedSoundFont = strPath;
        if (!m_pSynth) {
            if (Load()) return 0;
            strError = m_strLoadError;
            m_strWantedSoundFont = strPrevious;
            m_bAttempted = false; // the previous choice may still load
            return 1;
        }
        const LoadUnderWay loading(m_nLoadsUnderWay);
        const SoundFontLoad load = platform::LoadSoundFont(m_pSynth, strPath);
        if (load.nId < 0) {
            strError = load.strError;
            m_strWantedSoundFont = strPrevious;
            return 1;
        }
        UnpinPresets(m_pSynth, m_Pinned);
        m_Pinned.clear();
        {
            std::lock_guard pins(m_pinMutex);
            m_ChangePins.clear();
            fluid_synth_sfunload(m_pSynth, m_nSoundFontId, 1);
            m_nSoundFontId = load.nId;
            m_nPinSoundFontId = load.nId;
        }
        m_strSoundFont = load.strPath;
        // The new SoundFont's instruments of the song come in behind the answer.
        Post([this] {
            std::lock_guard lock(m_mutex);
            PinSongPrograms();
        });
        return 0;
    }

    void PreloadPrograms(std::vector<SynthProgram> programs) {
        Post([this, programs = std::move(programs)]() mutable {
            std::lock_guard lock(m_mutex);
            m_SongPrograms = std::move(programs);
            if (m_pSynth) PinSongPrograms();
        });
    }

    void SetAudioDrivers(std::vector<std::string> drivers) {
        std::lock_guard lock(m_mutex);
        m_AudioDrivers = std::move(drivers);
        if (m_nOpen == 0) {
            StopAudio();
            m_bAttempted = false;
        }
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
        m_bAttempted = false;
        return 0;
    }

    template <typename Sample> int Render(Sample* pLeftRight, std::uint32_t nFrames) {
        std::lock_guard lock(m_mutex);
        if (!m_bOffline || !pLeftRight || !Load()) return 1;
        if (m_pScheduledSynth != m_pSynth) AnchorOffline();
        int nResult = FLUID_OK;
        const auto render = [&](std::uint32_t nOffset, std::uint32_t nCount) {
            Sample* const p = pLeftRight + 2 * std::size_t(nOffset);
            const int n = static_cast<int>(nCount);
            int r;
            if constexpr (std::is_same_v<Sample, float>)
                r = fluid_synth_write_float(m_pSynth, n, p, 0, 2, p, 1, 2);
            else
                r = fluid_synth_write_s16(m_pSynth, n, p, 0, 2, p, 1, 2);
            if (r != FLUID_OK) nResult = r;
        };
        m_Scheduler.RenderPeriod(nFrames, 0, render,
                                 [this](const SynthScheduler::Message& m) { Apply(m_pSynth, m); });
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

    // Runs job on the engine's own thread behind what waits there, without making
    // MidiOutPrepare answer "wait".
    void RunOnEngineThread(std::function<void()> job) { Post(std::move(job), false); }

    // As a read of samples runs there: the sound device's callback applies nothing meanwhile.
    void RunOnEngineThreadAsLoad(std::function<void()> job) {
        Post(
            [this, job = std::move(job)] {
                const LoadUnderWay loading(m_nLoadsUnderWay);
                job();
            },
            false);
    }

    int SoundingVoices(int nChannel) {
        std::lock_guard lock(m_mutex);
        if (!m_pSynth) return 0;
        std::array<fluid_voice_t*, 256> voices{};
        fluid_synth_get_voicelist(m_pSynth, voices.data(), int(voices.size()), -1);
        return int(std::count_if(voices.begin(), voices.end(), [&](fluid_voice_t* pVoice) {
            return pVoice && fluid_voice_is_on(pVoice) &&
                   fluid_voice_get_channel(pVoice) == nChannel;
        }));
    }

    std::optional<SynthProgram> ChannelProgram(int nChannel) {
        std::lock_guard lock(m_mutex);
        int nFont = 0, nBank = 0, nProgram = 0;
        if (!m_pSynth ||
            fluid_synth_get_program(m_pSynth, nChannel, &nFont, &nBank, &nProgram) != FLUID_OK)
            return std::nullopt;
        return SynthProgram{std::uint16_t(nBank), std::uint8_t(nProgram)};
    }

private:
    SynthEngine() = default;

    static void Apply(fluid_synth_t* pSynth, const SynthScheduler::Message& message) {
        switch (message.kind) {
        case SynthScheduler::Kind::Short:
            ApplyShort(pSynth, message.dwMsg);
            break;
        case SynthScheduler::Kind::Long:
            ApplyLong(pSynth, message.pData, message.dwLength);
            break;
        case SynthScheduler::Kind::Silence:
            Silence(pSynth);
            break;
        }
    }

    void AnchorOffline() {
        const bool bNewEngine = m_pScheduledSynth != m_pSynth;
        m_pScheduledSynth = m_pSynth;
        m_Scheduler.AnchorOffline(GetTickCount(), bNewEngine);
    }

    // The sound device's period: the messages due in it are applied between the spans that
    // FluidSynth renders, each before the 64-frame block it falls in.
    static int RenderPeriod(void* pData, int nLen, int nFx, float* aFx[], int nOut, float* aOut[]) {
        auto& engine = *static_cast<SynthEngine*>(pData);
        constexpr int kMaxBuffers = 64;
        if (nLen <= 0 || nOut <= 0 || nOut > kMaxBuffers || nFx > kMaxBuffers) return FLUID_OK;
        const std::int64_t qwNowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
        float* aOutAt[kMaxBuffers];
        float* aFxAt[kMaxBuffers];
        int nResult = FLUID_OK;
        const auto render = [&](std::uint32_t nOffset, std::uint32_t nCount) {
            for (int i = 0; i < nOut; ++i)
                aOutAt[i] = aOut[i] + nOffset;
            // Without buffers of their own, reverb and chorus are mixed into the dry output.
            const int nFxUsed = nFx > 0 ? nFx : 4;
            for (int i = 0; i < nFxUsed; ++i)
                aFxAt[i] = (nFx > 0 ? aFx[i] : aOut[i % std::min(nOut, 2)]) + nOffset;
            const int r = fluid_synth_process(engine.m_pSynth, static_cast<int>(nCount), nFxUsed,
                                              aFxAt, nOut, aOutAt);
            if (r != FLUID_OK) nResult = r;
        };
        // While samples are read or freed under FluidSynth's lock, a message applied now would
        // wait for that lock and the period with it: messages wait instead, and sound goes on.
        const bool bSilenceWaits = engine.m_Scheduler.RenderPeriod(
            static_cast<std::uint32_t>(nLen), qwNowNs, render,
            [&engine](const SynthScheduler::Message& m) { Apply(engine.m_pSynth, m); },
            engine.m_nLoadsUnderWay.load(std::memory_order_acquire) > 0);
        // A Stop or a Pause must be heard at once, not after a read that may last a tenth of a
        // second and more: until its silence can be applied, the voices play on unheard.
        if (bSilenceWaits) {
            for (int i = 0; i < nOut; ++i)
                std::fill_n(aOut[i], nLen, 0.0f);
            for (int i = 0; i < nFx; ++i)
                std::fill_n(aFx[i], nLen, 0.0f);
        }
        return nResult;
    }

    // Under m_mutex.
    bool Load() {
        // Also when the engine is loaded already: a Prepare after the audio drivers changed
        // must not answer "getting ready" for ever once their start has failed.
        m_bAttempted = true;
        if (m_pSynth) return true;
        QuietSystemLibraries();
        m_pSettings = new_fluid_settings();
        if (!m_pSettings) {
            m_strLoadError = "the synthesizer did not start";
            return false;
        }
        fluid_settings_setnum(m_pSettings, "synth.sample-rate", kSynthSampleRate);
        // Locking 140 MB of samples into memory fails for ordinary users and gains nothing here.
        fluid_settings_setint(m_pSettings, "synth.lock-memory", 0);
        // An instrument's samples are read when a channel first chooses it: start-up reads the
        // SoundFont's directory only, and memory holds the instruments in use.
        fluid_settings_setint(m_pSettings, "synth.dynamic-sample-loading", 1);
        // GS and XG messages in files are addressed to device 0x10; universal ones to 0x7F.
        fluid_settings_setint(m_pSettings, "synth.device-id", 0x10);
        fluid_settings_setstr(m_pSettings, "audio.jack.id", "Tonvelo");
        fluid_settings_setint(m_pSettings, "audio.jack.autoconnect", 1);
        fluid_settings_setstr(m_pSettings, "audio.pulseaudio.media-role", "music");
        m_pSynth = new_fluid_synth(m_pSettings);
        if (!m_pSynth) {
            m_strLoadError = "the synthesizer did not start";
            Unload();
            return false;
        }
        const SoundFontLoad load = platform::LoadSoundFont(m_pSynth, m_strWantedSoundFont);
        if (load.nId < 0) {
            m_strLoadError = load.strError;
            Unload();
            return false;
        }
        m_nSoundFontId = load.nId;
        m_strSoundFont = load.strPath;
        {
            std::lock_guard pins(m_pinMutex);
            m_pPinSynth = m_pSynth;
            m_nPinSoundFontId = load.nId;
            // The instruments every channel starts with are kept like those a program change
            // chose: leaving them frees their samples on the engine's thread, not the device's.
            for (const PinnedPreset& preset :
                 PinPrograms(m_pSynth, m_nSoundFontId, {{0, 0}, {kDrumBank, 0}}))
                m_ChangePins.push_back({preset, 0});
        }
        fluid_synth_get_reverb_group_level(m_pSynth, 0, &m_dReverbLevel);
        fluid_synth_get_chorus_group_level(m_pSynth, 0, &m_dChorusLevel);
        m_bEffectsMuted = false;
        PinSongPrograms();
        return true;
    }

    void Unload() {
        {
            std::lock_guard pins(m_pinMutex);
            m_pPinSynth = nullptr;
            m_nPinSoundFontId = -1;
            m_ChangePins.clear();
        }
        if (m_pSynth) delete_fluid_synth(m_pSynth);
        if (m_pSettings) delete_fluid_settings(m_pSettings);
        m_pSynth = nullptr;
        m_pSettings = nullptr;
        m_strSoundFont.clear();
        m_Pinned.clear();
        m_nSoundFontId = -1;
    }

    // Under m_mutex, with the engine loaded.
    void PinSongPrograms() {
        // One instrument at a time, so that the audio callback holds its messages back for one
        // read at most, a reset's silence included.
        std::vector<PinnedPreset> pinned;
        for (const SynthProgram& program : m_SongPrograms) {
            const LoadUnderWay loading(m_nLoadsUnderWay);
            for (const PinnedPreset& preset : PinPrograms(m_pSynth, m_nSoundFontId, {program}))
                if (!Contains(pinned, preset)) pinned.push_back(preset);
        }
        {
            // What a program change still needs stays; UnpinUnusedChangePins lets it go later.
            std::lock_guard pins(m_pinMutex);
            const LoadUnderWay loading(m_nLoadsUnderWay);
            std::vector<PinnedPreset> leaving;
            for (const PinnedPreset& preset : m_Pinned)
                if (!Contains(pinned, preset) && !ChangePinned(preset)) leaving.push_back(preset);
            UnpinPresets(m_pSynth, leaving);
        }
        m_Pinned = std::move(pinned);
        GiveFreedSamplesBack();
    }

    static bool Same(const PinnedPreset& a, const PinnedPreset& b) {
        return a.nSoundFontId == b.nSoundFontId && a.nBank == b.nBank && a.nProgram == b.nProgram;
    }
    static bool Contains(const std::vector<PinnedPreset>& presets, const PinnedPreset& preset) {
        return std::any_of(presets.begin(), presets.end(),
                           [&](const PinnedPreset& p) { return Same(p, preset); });
    }
    // Under m_pinMutex.
    bool ChangePinned(const PinnedPreset& preset) const {
        return std::any_of(m_ChangePins.begin(), m_ChangePins.end(),
                           [&](const ChangePin& pin) { return Same(pin.preset, preset); });
    }

    // On the engine's thread: lets go of the instruments program changes kept once their
    // changes are applied and no channel plays them, so that their samples are freed here and
    // not on the sound device's thread. True when some wait for their change still.
    bool UnpinUnusedChangePins() {
        std::lock_guard lock(m_mutex);
        std::lock_guard pins(m_pinMutex);
        if (!m_pSynth) return false;
        const LoadUnderWay loading(m_nLoadsUnderWay);
        bool bWaiting = false;
        const int nChannels = fluid_synth_count_midi_channels(m_pSynth);
        std::erase_if(m_ChangePins, [&](const ChangePin& pin) {
            if (!m_Scheduler.PassedBy(pin.qwQueuedTo)) {
                bWaiting = true;
                return false;
            }
            // The song's read-ahead holds it anyway.
            if (Contains(m_Pinned, pin.preset)) return true;
            fluid_sfont_t* pSoundFont =
                fluid_synth_get_sfont_by_id(m_pSynth, pin.preset.nSoundFontId);
            fluid_preset_t* pPreset =
                pSoundFont
                    ? fluid_sfont_get_preset(pSoundFont, pin.preset.nBank, pin.preset.nProgram)
                    : nullptr;
            for (int nChannel = 0; nChannel < nChannels; ++nChannel)
                if (pPreset && fluid_synth_get_channel_preset(m_pSynth, nChannel) == pPreset)
                    return false;
            UnpinPresets(m_pSynth, {pin.preset});
            return true;
        });
        return bWaiting;
    }

    // Runs job on the engine's own thread, after those posted before it. With bPreparing,
    // MidiOutPrepare answers "wait" until it is done.
    void Post(std::function<void()> job, bool bPreparing = true) {
        {
            std::lock_guard jobs(m_jobMutex);
            if (bPreparing) ++m_nPendingJobs;
            m_Jobs.push_back({std::move(job), bPreparing});
            if (!m_worker.joinable()) m_worker = std::thread([this] { RunJobs(); });
        }
        m_jobPosted.notify_one();
    }

    void RunJobs() {
        std::unique_lock jobs(m_jobMutex);
        for (;;) {
            const bool bJob = m_jobPosted.wait_for(jobs, kGiveBackDelay,
                                                   [this] { return m_bQuit || !m_Jobs.empty(); });
            if (m_bQuit) return;
            if (!bJob) {
                // A channel that left its instrument for another may have freed its samples.
                if (g_bInstrumentsMayHaveLeft.exchange(false)) {
                    jobs.unlock();
                    if (UnpinUnusedChangePins()) g_bInstrumentsMayHaveLeft = true;
                    GiveFreedSamplesBack();
                    jobs.lock();
                }
                continue;
            }
            Job job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            jobs.unlock();
            job.run();
            if (job.bPreparing && --m_nPendingJobs == 0) NotifyMidiOutReady();
            jobs.lock();
        }
    }

    bool StartAudio() {
        std::vector<std::string> available;
        fluid_settings_foreach_option(
            m_pSettings, "audio.driver", &available,
            [](void* pData, const char*, const char* pszOption) {
                static_cast<std::vector<std::string>*>(pData)->emplace_back(pszOption);
            });
        std::vector<std::string> wanted(std::begin(kAudioDrivers), std::end(kAudioDrivers));
        if (!m_AudioDrivers.empty()) wanted = m_AudioDrivers;
        m_strAudioError = "no audio system answered (tried " + JoinNames(wanted) + ")";
        for (const std::string& strDriver : wanted) {
            const char* pszDriver = strDriver.c_str();
            if (std::find(available.begin(), available.end(), strDriver) == available.end())
                continue;
            const bool bSdl = std::string_view(pszDriver) == "sdl2";
            // FluidSynth's SDL driver expects the program to have started SDL's audio.
            if (bSdl && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) continue;
            fluid_settings_setstr(m_pSettings, "audio.driver", pszDriver);
            // Rendering through a callback of our own lets messages wait for their frame; a
            // driver without that renders on its own, and messages then sound on arrival.
            m_Scheduler.StartRealTime();
            m_pDriver = new_fluid_audio_driver2(m_pSettings, RenderPeriod, this);
            m_bScheduling = m_pDriver != nullptr;
            if (!m_pDriver) m_pDriver = new_fluid_audio_driver(m_pSettings, m_pSynth);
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
        m_bScheduling = false;
        m_strDriver.clear();
        if (m_bSdlAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_bSdlAudio = false;
    }

    std::mutex m_mutex;
    std::string m_strWantedSoundFont; // empty: the first default that loads
    std::string m_strLoadError;
    std::string m_strAudioError;
    std::vector<std::string> m_AudioDrivers; // empty: kAudioDrivers
    std::vector<SynthProgram> m_SongPrograms;
    std::vector<PinnedPreset> m_Pinned;
    // Instruments kept for program changes, each with the queue position behind its latest
    // change; under m_pinMutex, which senders take without waiting for a load under m_mutex.
    struct ChangePin {
        PinnedPreset preset;
        std::uint64_t qwQueuedTo;
    };
    std::mutex m_pinMutex;
    std::vector<ChangePin> m_ChangePins;
    // Samples are being read or freed, under FluidSynth's lock, on some thread.
    std::atomic<int> m_nLoadsUnderWay{0};
    struct LoadUnderWay {
        explicit LoadUnderWay(std::atomic<int>& n) : m_n(n) { ++m_n; }
        ~LoadUnderWay() { --m_n; }
        LoadUnderWay(const LoadUnderWay&) = delete;
        LoadUnderWay& operator=(const LoadUnderWay&) = delete;
        std::atomic<int>& m_n;
    };
    fluid_synth_t* m_pPinSynth = nullptr; // m_pSynth, under m_pinMutex
    int m_nPinSoundFontId = -1;           // m_nSoundFontId, under m_pinMutex
    int m_nSoundFontId = -1;
    // Whether a load has been tried since the last change; Prepare then has nothing to start.
    std::atomic<bool> m_bAttempted{false};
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
    SynthScheduler m_Scheduler{kSynthSampleRate};
    fluid_synth_t* m_pScheduledSynth = nullptr; // the engine whose frames m_Scheduler counts
    bool m_bScheduling = false;                 // the driver renders through RenderPeriod

    // The engine's own thread, for what must not hold up the window or the player's ticks.
    std::mutex m_jobMutex;
    std::condition_variable m_jobPosted;
    struct Job {
        std::function<void()> run;
        bool bPreparing;
    };
    std::deque<Job> m_Jobs;
    std::atomic<int> m_nPendingJobs{0};
    bool m_bQuit = false;
    std::thread m_worker;
};

// Messages of a port that wait, in the order they were sent, behind an instrument that the
// engine's thread reads from the SoundFont for a program change.
struct SynthPortBacklog {
    struct Entry {
        bool bTimed;
        std::uint32_t dwMsg; // 0 for a system-exclusive message
        std::uint32_t dwDueMs;
        int nBankMsb; // for a program change: the bank the port last chose on the channel
        std::vector<std::uint8_t> bytes;
    };
    std::mutex mutex;
    std::deque<Entry> entries;
    bool bLoading = false;          // the engine's thread has the backlog to pass on
    bool bClosed = false;           // the port is gone and its owner number with it
    std::uint64_t qwGeneration = 0; // counts resets, which drop the backlog
};

bool IsProgramChange(std::uint32_t dwMsg) {
    return (dwMsg & 0xF0) == 0xC0;
}

class SynthPort final : public MidiOutPort {
public:
    // With bQueueAll every message, timed or not, goes through the scheduler to the sound
    // device's callback; otherwise only timed ones wait there (offline) or none do.
    SynthPort(fluid_synth_t* pSynth, SynthScheduler* pScheduler, int nOwner, bool bQueueAll)
        : m_pSynth(pSynth), m_pScheduler(pScheduler), m_nOwner(nOwner), m_bQueueAll(bQueueAll),
          m_dwLatencyMs(pScheduler ? pScheduler->LatencyMsForNewPort() : 0) {
        for (auto& nBank : m_aBankMsb)
            nBank.store(-1, std::memory_order_relaxed);
    }
    ~SynthPort() override {
        {
            // The engine's thread passes nothing on for an owner number that may be reused.
            std::lock_guard lock(m_pBacklog->mutex);
            m_pBacklog->bClosed = true;
            m_pBacklog->entries.clear();
        }
        // Nothing of a closed port sounds later.
        if (m_pScheduler) m_pScheduler->RemoveOwner(m_nOwner);
        SynthEngine::Instance().Release();
    }

    // A program change sent without a due time comes from the window (the piano's instrument,
    // a song's instruments replayed at its start); the instrument it chooses may have to be
    // read from the disk first, for a tenth of a second and more. It is read on the engine's
    // thread instead, and the change and everything the port sends after it wait behind the
    // read, so that no note sounds with the instrument the change replaces.
    int SendShort(std::uint32_t dwMsg) override {
        if (!m_bQueueAll) return ApplyShort(m_pSynth, dwMsg);
        if (CheckShort(dwMsg) != 0) return 1;
        NoteBank(dwMsg);
        std::unique_lock lock(m_pBacklog->mutex);
        if (IsProgramChange(dwMsg) || m_pBacklog->bLoading)
            return Defer(lock, {false, dwMsg, 0, BankFor(dwMsg), {}});
        return m_pScheduler->PushNow(m_nOwner, dwMsg);
    }

    int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) override {
        if (!m_bQueueAll) return ApplyLong(m_pSynth, pData, dwLength);
        if (CheckLong(pData, dwLength) != 0) return 1;
        std::unique_lock lock(m_pBacklog->mutex);
        if (m_pBacklog->bLoading) return Defer(lock, {false, 0, 0, -1, {pData, pData + dwLength}});
        return m_pScheduler->PushNow(m_nOwner, 0, pData, dwLength);
    }

    int SendShortAt(std::uint32_t dwMsg, std::uint32_t dwDueMs) override {
        if (!m_pScheduler) return SendShort(dwMsg);
        if (CheckShort(dwMsg) != 0) return 1;
        if (!m_bQueueAll) return m_pScheduler->Push(m_nOwner, dwDueMs, m_dwLatencyMs, dwMsg);
        NoteBank(dwMsg);
        const auto push = [&] {
            std::unique_lock lock(m_pBacklog->mutex);
            if (m_pBacklog->bLoading)
                return Defer(lock, {true, dwMsg, dwDueMs, BankFor(dwMsg), {}});
            return m_pScheduler->Push(m_nOwner, dwDueMs, m_dwLatencyMs, dwMsg);
        };
        // A song's own program changes: its instruments were read ahead.
        if (IsProgramChange(dwMsg))
            return SynthEngine::Instance().QueueProgramChange(int(dwMsg & 0x0F), BankFor(dwMsg),
                                                              int((dwMsg >> 8) & 0x7F), push);
        return push();
    }

    int SendLongAt(const std::uint8_t* pData, std::uint32_t dwLength,
                   std::uint32_t dwDueMs) override {
        if (!m_pScheduler) return SendLong(pData, dwLength);
        if (CheckLong(pData, dwLength) != 0) return 1;
        if (m_bQueueAll) {
            std::unique_lock lock(m_pBacklog->mutex);
            if (m_pBacklog->bLoading)
                return Defer(lock, {true, 0, dwDueMs, -1, {pData, pData + dwLength}});
            return m_pScheduler->Push(m_nOwner, dwDueMs, m_dwLatencyMs, 0, pData, dwLength);
        }
        return m_pScheduler->Push(m_nOwner, dwDueMs, m_dwLatencyMs, 0, pData, dwLength);
    }

    void Reset() override {
        // What waits is dropped and the silence goes out before any other timed message.
        if (!m_pScheduler) return Silence(m_pSynth);
        if (!m_bQueueAll) {
            m_pScheduler->Drop(m_nOwner);
            return Silence(m_pSynth);
        }
        std::lock_guard lock(m_pBacklog->mutex);
        m_pBacklog->entries.clear();
        ++m_pBacklog->qwGeneration;
        // A callback that has stopped taking messages is silenced from here instead, under
        // FluidSynth's own lock: a reset is never lost.
        if (m_pScheduler->DropAndSilence(m_nOwner) != 0) Silence(m_pSynth);
    }

    std::uint32_t LatencyMs() const { return m_dwLatencyMs; }

private:
    using Entry = SynthPortBacklog::Entry;

    // Bank selects are remembered for the program changes that follow them.
    void NoteBank(std::uint32_t dwMsg) {
        if ((dwMsg & 0xF0) == 0xB0 && ((dwMsg >> 8) & 0x7F) == 0)
            m_aBankMsb[dwMsg & 0x0F].store(int((dwMsg >> 16) & 0x7F), std::memory_order_relaxed);
    }
    int BankFor(std::uint32_t dwMsg) const {
        return m_aBankMsb[dwMsg & 0x0F].load(std::memory_order_relaxed);
    }

    // Under the backlog's lock, which it lets go of.
    int Defer(std::unique_lock<std::mutex>& lock, Entry entry) {
        SynthPortBacklog& backlog = *m_pBacklog;
        backlog.entries.push_back(std::move(entry));
        if (backlog.bLoading) return 0;
        backlog.bLoading = true;
        lock.unlock();
        SynthEngine::Instance().RunOnEngineThread(
            [pBacklog = m_pBacklog, pScheduler = m_pScheduler, nOwner = m_nOwner,
             dwLatencyMs = m_dwLatencyMs] { PassOn(*pBacklog, *pScheduler, nOwner, dwLatencyMs); });
        return 0;
    }

    // On the engine's thread: reads the instrument of each program change waiting in the
    // backlog and queues the backlog in order, until it is empty. A reset meanwhile drops what
    // waits, a close everything.
    static void PassOn(SynthPortBacklog& backlog, SynthScheduler& scheduler, int nOwner,
                       std::uint32_t dwLatencyMs) {
        const auto push = [&](const Entry& entry) {
            const std::uint8_t* pData = entry.bytes.empty() ? nullptr : entry.bytes.data();
            const auto dwLength = std::uint32_t(entry.bytes.size());
            return entry.bTimed ? scheduler.Push(nOwner, entry.dwDueMs, dwLatencyMs, entry.dwMsg,
                                                 pData, dwLength)
                                : scheduler.PushNow(nOwner, entry.dwMsg, pData, dwLength);
        };
        for (;;) {
            std::unique_lock lock(backlog.mutex);
            if (backlog.bClosed) return;
            if (backlog.entries.empty()) {
                backlog.bLoading = false;
                return;
            }
            if (!IsProgramChange(backlog.entries.front().dwMsg)) {
                push(backlog.entries.front());
                backlog.entries.pop_front();
                continue;
            }
            const Entry change = backlog.entries.front();
            const std::uint64_t qwGeneration = backlog.qwGeneration;
            lock.unlock();
            SynthEngine::Instance().QueueProgramChange(
                int(change.dwMsg & 0x0F), change.nBankMsb, int((change.dwMsg >> 8) & 0x7F), [&] {
                    std::lock_guard again(backlog.mutex);
                    if (backlog.bClosed || backlog.qwGeneration != qwGeneration) return 1;
                    const int nResult = push(change);
                    backlog.entries.pop_front();
                    return nResult;
                });
        }
    }

    fluid_synth_t* m_pSynth;
    SynthScheduler* m_pScheduler; // null: the engine cannot hold messages back
    int m_nOwner;
    bool m_bQueueAll;
    std::uint32_t m_dwLatencyMs;
    std::array<std::atomic<int>, 16> m_aBankMsb; // -1: no bank chosen through this port
    std::shared_ptr<SynthPortBacklog> m_pBacklog = std::make_shared<SynthPortBacklog>();
};

// Pedals first: FluidSynth's all-sounds-off spares the notes that a pedal holds, and a pedal left
// down would hold the next song's notes.
void Silence(fluid_synth_t* pSynth) {
    for (int channel = 0; channel < 16; ++channel) {
        fluid_synth_cc(pSynth, channel, kSustain, 0);
        fluid_synth_cc(pSynth, channel, kSostenuto, 0);
    }
    fluid_synth_all_sounds_off(pSynth, -1);
    SynthEngine::Instance().MuteEffects();
}

int ApplyShort(fluid_synth_t* pSynth, std::uint32_t dwMsg) {
    const int status = static_cast<int>(dwMsg & 0xFF);
    const int channel = status & 0x0F;
    const int data1 = static_cast<int>((dwMsg >> 8) & 0x7F);
    const int data2 = static_cast<int>((dwMsg >> 16) & 0x7F);
    switch (status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(pSynth, channel, data1);
        return 0;
    case 0x90:
        if (data2 > 0) SynthEngine::Instance().UnmuteEffects();
        fluid_synth_noteon(pSynth, channel, data1, data2);
        return 0;
    case 0xA0:
        fluid_synth_key_pressure(pSynth, channel, data1, data2);
        return 0;
    case 0xB0:
        fluid_synth_cc(pSynth, channel, data1, data2);
        return 0;
    case 0xC0:
        fluid_synth_program_change(pSynth, channel, data1);
        g_bInstrumentsMayHaveLeft.store(true, std::memory_order_relaxed);
        return 0;
    case 0xD0:
        fluid_synth_channel_pressure(pSynth, channel, data1);
        return 0;
    case 0xE0:
        fluid_synth_pitch_bend(pSynth, channel, data1 | (data2 << 7));
        return 0;
    default:
        // System common and real-time messages mean nothing to the synthesizer.
        return CheckShort(dwMsg);
    }
}

int ApplyLong(fluid_synth_t* pSynth, const std::uint8_t* pData, std::uint32_t dwLength) {
    if (CheckLong(pData, dwLength) != 0) return 1;
    // FluidSynth takes the message without its framing bytes.
    int nBody = static_cast<int>(dwLength) - 1;
    if (pData[dwLength - 1] == 0xF7) --nBody;
    const int nResult = fluid_synth_sysex(pSynth, reinterpret_cast<const char*>(pData + 1), nBody,
                                          nullptr, nullptr, nullptr, 0);
    g_bInstrumentsMayHaveLeft.store(true, std::memory_order_relaxed);
    return nResult == FLUID_OK ? 0 : 1;
}

class SynthDevice final : public MidiOutDevice {
public:
    std::string Name() const override { return "Built-in Synthesizer"; }

    std::unique_ptr<MidiOutPort> Open() override {
        SynthEngine& engine = SynthEngine::Instance();
        fluid_synth_t* pSynth = engine.Acquire();
        if (!pSynth) return nullptr;
        SynthScheduler* pScheduler = engine.Scheduler();
        const int nOwner = pScheduler ? pScheduler->AddOwner() : -1;
        if (pScheduler && nOwner < 0) {
            engine.Release();
            SetMidiOutOpenError("too many handles to the synthesizer are open");
            return nullptr;
        }
        return std::make_unique<SynthPort>(pSynth, pScheduler, nOwner, engine.QueuesEverything());
    }

    bool Prepare() override { return SynthEngine::Instance().Prepare(); }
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

bool IsSoundFontFile(const std::string& strPath) {
    return fluid_is_soundfont(strPath.c_str()) != 0;
}

void BuiltinSynthSetSoundFont(const std::string& strPath) {
    SynthEngine::Instance().SetSoundFont(strPath);
}

int BuiltinSynthLoadSoundFont(const std::string& strPath, std::string& strError) {
    return SynthEngine::Instance().LoadSoundFont(strPath, strError);
}

void BuiltinSynthPreloadPrograms(std::vector<SynthProgram> programs) {
    SynthEngine::Instance().PreloadPrograms(std::move(programs));
}

void OverrideSynthAudioDrivers(std::vector<std::string> drivers) {
    SynthEngine::Instance().SetAudioDrivers(std::move(drivers));
}

void RunOnSynthEngineThread(std::function<void()> job) {
    SynthEngine::Instance().RunOnEngineThread(std::move(job));
}

void RunOnSynthEngineThreadAsLoad(std::function<void()> job) {
    SynthEngine::Instance().RunOnEngineThreadAsLoad(std::move(job));
}

int BuiltinSynthSoundingVoices(int nChannel) {
    return SynthEngine::Instance().SoundingVoices(nChannel);
}

std::string BuiltinSynthAudioDriver() {
    return SynthEngine::Instance().DriverName();
}

std::string BuiltinSynthSoundFont() {
    return SynthEngine::Instance().SoundFont();
}

std::optional<SynthProgram> BuiltinSynthChannelProgram(int nChannel) {
    return SynthEngine::Instance().ChannelProgram(nChannel);
}

} // namespace platform
