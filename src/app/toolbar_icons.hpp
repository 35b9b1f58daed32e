// The toolbar's 32x32 PNG icons, embedded at build time from assets/icons.
#pragma once

#include <cstddef>

namespace xl {

struct EmbeddedIcon {
  const unsigned char* data;
  std::size_t size;
};

// In toolbar order: 开始任务, 停止任务, 添加任务, 修改任务, 删除任务, 检测更新, 官方主页.
extern const EmbeddedIcon kToolbarIcons[7];

}  // namespace xl
