#pragma once
// What the window does with a close the player asks for.
//
// Ending the process while an install or restore runs would leave the game
// folder half changed, so a close asked for then is held: the page is told,
// and the window closes once the operation has ended and the page has taken
// its answer. The page writes an answer into its log before it makes its
// next call, so that next call is the sign that the answer is shown; the
// call itself is not run then. A status check or a detection writes nothing:
// a close asked for during one (or with nothing running) closes at once.
//
// Assumption: the page calls again after every install or restore answer (it
// checks the folder's state afresh). A page that did not would keep a held
// close waiting until the player asks again, which then closes at once.

#include <atomic>

namespace shell {

class CloseHold {
public:
    // An install or restore has been queued. UI thread, before it is queued.
    void change_started() { changes_.fetch_add(1); }
    // That call has ended. Worker, before its answer goes to the page, so
    // that the page's next call never finds it still counted.
    void change_ended() { changes_.fetch_sub(1); }

    // The player asks to close. True: close now. False: the close is held
    // (the caller tells the page). UI thread.
    bool close_asked() {
        if (changes_.load() == 0) return true;
        held_ = true;
        return false;
    }

    // True while an install or restore is queued or runs. Any thread.
    bool changing() const { return changes_.load() > 0; }

    // The page makes a call. True when a held close is due: the operation it
    // waited for has ended, so the window closes and the call is not run.
    // UI thread.
    bool close_due() const { return held_ && changes_.load() == 0; }

private:
    std::atomic<int> changes_{0};  // installs and restores queued or running
    bool held_ = false;            // UI thread only
};

}  // namespace shell
