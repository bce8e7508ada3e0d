#pragma once

namespace fb {

/// Gives the memory that the allocator holds free back to the system. The allocator keeps what
/// worker threads freed in their own pools, so without this an idle service would keep the
/// memory of its busiest moment.
void ReleaseFreeMemory() noexcept;

}  // namespace fb
