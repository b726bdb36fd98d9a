/* An empty preloaded library: the floor that any preloaded library costs. */
