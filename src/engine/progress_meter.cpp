/*
 * Lays the planned steps end to end on one scale of bytes, places a step's progress on that scale,
 * and passes to the sink only the reports that show a change.
 */
#include "engine/progress_meter.h"

#include <algorithm>
#include <utility>

namespace engine {

ProgressMeter::ProgressMeter(ProgressSink sink, std::vector<std::string> keys)
    : sink_(std::move(sink)), keys_(std::move(keys)) {}

void ProgressMeter::plan(std::size_t index, Step step, std::uint64_t bytes) {
    if (!sink_) return;
    steps_.push_back({index, step, bytes, total_});
    total_ += bytes;
}

void ProgressMeter::report(std::size_t index, Step step, std::uint64_t bytes) {
    if (!sink_ || index >= keys_.size()) return;
    const auto planned = std::find_if(steps_.begin(), steps_.end(), [&](const Planned& p) {
        return p.index == index && p.step == step;
    });
    double fraction = last_.fraction;
    // A step that was never planned keeps the last fraction. With planned steps of 100 and 300
    // bytes, 150 bytes into the second gives (100 + 150) / 400 = 0.625.
    if (planned != steps_.end() && total_ > 0)
        fraction = static_cast<double>(planned->before + std::min(bytes, planned->bytes)) /
                   static_cast<double>(total_);
    fraction = std::clamp(fraction, last_.fraction, 1.0);
    // The last test lets the final 1.0 through even when it is less than a thousandth away.
    const bool moved = index + 1 != last_.number || step != last_.step || !reported_ ||
                       fraction - last_.fraction >= 0.001 ||
                       (fraction == 1.0 && last_.fraction < 1.0);
    if (!moved) return;
    last_ = {keys_[index], index + 1, keys_.size(), step, fraction};
    reported_ = true;
    sink_(last_);
}

}  // namespace engine
