// The file-system service, whole: its parts by concern.
#pragma once

#include "platform/durable_writes.h"
#include "platform/file_holders.h"
#include "platform/files.h"
#include "platform/text_encoding.h"
