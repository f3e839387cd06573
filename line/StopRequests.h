#pragma once

namespace quorvane::line {

// What stops a provisioning run between modules: signals for the command line, the Stop
// button for the station. While a module is in hand (claimed, written, read back, recorded)
// a request is held back; the run stops once the module is finished.
class TStopRequests
{
public:
    virtual ~TStopRequests() = default;

    // Holds requests back while it lives; any thread may hold, and holds nest.
    class THold
    {
    public:
        explicit THold(const TStopRequests &requests) : FRequests(requests)
        {
            FRequests.BeginHold();
        }
        ~THold() { FRequests.EndHold(); }
        THold(const THold &) = delete;
        THold &operator=(const THold &) = delete;

    private:
        const TStopRequests &FRequests;
    };
    [[nodiscard]] THold Hold() const { return THold(*this); }

    // The request received so far (a signal's number for the command line), or 0.
    virtual int Pending() const = 0;
    // Sleeps up to ms; false as soon as a request arrives (or had arrived).
    virtual bool Sleep(int ms) const = 0;

protected:
    virtual void BeginHold() const {}
    virtual void EndHold() const {}
};

// 128 + the request's number, as shells report a process a signal ended.
inline constexpr int kSignalExitBase = 128;

} // namespace quorvane::line
