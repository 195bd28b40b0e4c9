#pragma once
// The service's figures in the Prometheus text exposition format (version
// 0.0.4), for GET /metrics: every family with its HELP and TYPE lines, the
// rooms' gauge with a sample for every state (0 included), label values escaped.
// Pure; any thread.

#include <string>

#include "service/service_control.h"

namespace liverec {

inline constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string PrometheusText(const ServiceMetrics& metrics);

}  // namespace liverec
