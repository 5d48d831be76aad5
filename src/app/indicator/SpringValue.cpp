#include "app/indicator/SpringValue.h"

#include <cmath>
#include <numbers>

namespace quillora {

SpringValue::SpringValue(double response, double dampingFraction, double settleTolerance)
    : m_stiffnessRoot(2 * std::numbers::pi / response), m_dampingFraction(dampingFraction),
      m_tolerance(settleTolerance)
{
}

void SpringValue::reset(double value)
{
    m_value = value;
    m_target = value;
    m_velocity = 0;
}

void SpringValue::advance(double seconds)
{
    if (seconds <= 0)
        return;
    // The closed-form motion of a damped oscillator from the current offset and speed, so
    // the result does not depend on how time is sliced into frames.
    const double w0 = m_stiffnessRoot;
    const double zeta = m_dampingFraction;
    const double x0 = m_value - m_target;
    const double v0 = m_velocity;
    double x = 0;
    double v = 0;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double decay = std::exp(-zeta * w0 * seconds);
        const double b = (v0 + zeta * w0 * x0) / wd;
        const double c = std::cos(wd * seconds);
        const double s = std::sin(wd * seconds);
        x = decay * (x0 * c + b * s);
        v = decay * ((b * wd - zeta * w0 * x0) * c - (x0 * wd + zeta * w0 * b) * s);
    } else {
        // Critically damped (and, as an approximation, overdamped) motion.
        const double decay = std::exp(-w0 * seconds);
        const double b = v0 + w0 * x0;
        x = decay * (x0 + b * seconds);
        v = decay * (b - w0 * (x0 + b * seconds));
    }
    m_value = m_target + x;
    m_velocity = v;
}

bool SpringValue::isSettled() const
{
    return std::abs(m_value - m_target) <= m_tolerance && std::abs(m_velocity) <= m_tolerance * m_stiffnessRoot;
}

} // namespace quillora
