#pragma once

namespace quillora {

// A value that follows its target like a damped spring of unit mass: `response` is the
// period of the undamped oscillation in seconds, `dampingFraction` below 1 lets it
// overshoot. A new target keeps the current value and speed, so motion stays smooth when
// targets arrive faster than the spring settles.
class SpringValue final {
public:
    SpringValue(double response, double dampingFraction, double settleTolerance);

    double value() const { return m_value; }
    double velocity() const { return m_velocity; }
    double target() const { return m_target; }
    void setTarget(double target) { m_target = target; }
    // Jumps to `value` at rest: no motion.
    void reset(double value);
    // Moves the value `seconds` further along its path.
    void advance(double seconds);
    // Close enough to its target, and slow enough, to be drawn there.
    bool isSettled() const;

private:
    double m_stiffnessRoot; // the undamped angular frequency
    double m_dampingFraction;
    double m_tolerance;
    double m_value = 0;
    double m_velocity = 0;
    double m_target = 0;
};

} // namespace quillora
