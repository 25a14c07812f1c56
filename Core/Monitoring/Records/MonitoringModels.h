#pragma once

// Every record exchanged with the monitoring service, its enumerations and their JSON form.
//
// Writing (request records, MonitorReading, MonitorPowerState, and std::vector of those):
//     std::expected<nlohmann::ordered_json, EncodingError> toJson(const T& record);
//     std::expected<QByteArray, EncodingError>              encode(const T& record);  // compact UTF-8
//   Keys come in the record's listed order; absent optionals are left out (MonitorPowerState always
//   writes its four keys, absent ones as null, and never "reportedAt"). A number that is not finite
//   fails the whole encoding with an EncodingError naming the field.
//
// Reading (answer records, MonitorReading, and std::vector of MonitorReading):
//     std::expected<T, DecodingError> fromJson<T>(const nlohmann::json& value);
//     std::expected<T, DecodingError> decode<T>(const QByteArray& bytes);
//   Strict: the value must be an object, every required field present, not null and of its type,
//   every present optional field of its type; one fault fails the whole record and every record
//   that contains it. Missing and null are both absent; unknown keys are ignored; integers must be
//   whole numbers within signed 64 bits. MonitorState and PairingPollResponse::Status read any
//   unknown string as `unknown`. MonitorUpdateInfo is read leniently and never fails. Readers never
//   throw; a DecodingError's description names the record and field, never bytes of the input.
//
// Times inside records are text in the MonitorTime plain form; see Core/Monitoring/Records/MonitorTime.h
// for `qv::Date` and MonitorTime::string / MonitorTime::parse.

#include "Core/Monitoring/Records/ConnectionSlotState.h"
#include "Core/Monitoring/Records/JsonCoding.h"
#include "Core/Monitoring/Records/MonitorDeleteResponse.h"
#include "Core/Monitoring/Records/MonitorDeviceStatus.h"
#include "Core/Monitoring/Records/MonitorPlatform.h"
#include "Core/Monitoring/Records/MonitorPowerState.h"
#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorReadingsRequest.h"
#include "Core/Monitoring/Records/MonitorReadingsResponse.h"
#include "Core/Monitoring/Records/MonitorRejectedReading.h"
#include "Core/Monitoring/Records/MonitorState.h"
#include "Core/Monitoring/Records/MonitorStateEvent.h"
#include "Core/Monitoring/Records/MonitorStateRequest.h"
#include "Core/Monitoring/Records/MonitorTime.h"
#include "Core/Monitoring/Records/MonitorUpdateInfo.h"
#include "Core/Monitoring/Records/PairingPollRequest.h"
#include "Core/Monitoring/Records/PairingPollResponse.h"
#include "Core/Monitoring/Records/PairingStartRequest.h"
#include "Core/Monitoring/Records/PairingStartResponse.h"
