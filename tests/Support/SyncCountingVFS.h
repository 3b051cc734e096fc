#pragma once

// Counts how often SQLite makes the disk sync the files of the connections opened while it is
// installed: each sync is a wait for the disk, and with a write-ahead log and full sync every
// commit costs one. A test counts commits that reached the disk with it, without timing anything.

#include <sqlite3.h>

#include <cstddef>
#include <new>

namespace tarnwhistle::testing {

class SyncCountingVFS {
public:
    // Installs itself as the default VFS, over the one that was the default.
    SyncCountingVFS()
    {
        s_syncs = 0;
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + s_real->szOsFile;
        m_vfs.zName = "tarnwhistle-sync-counting";
        m_vfs.pAppData = nullptr;
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    // Connections opened while it was installed must be closed first.
    ~SyncCountingVFS() { sqlite3_vfs_unregister(&m_vfs); }
    SyncCountingVFS(const SyncCountingVFS&) = delete;
    SyncCountingVFS& operator=(const SyncCountingVFS&) = delete;

    // Syncs of any file (database, log) since the VFS was installed.
    static int syncs() { return s_syncs; }

private:
    // Our file, with the underlying VFS's file right behind it.
    struct CountingFile {
        sqlite3_file base;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real(); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* counting = new (file) CountingFile{};
        const int result = s_real->xOpen(s_real, name, counting->real(), flags, outFlags);
        // SQLite closes a file whose methods are set, even after a failed open.
        counting->base.pMethods = counting->real()->pMethods ? &s_methods : nullptr;
        return result;
    }

    static int close(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
    static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
    }
    static int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
    {
        return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
    }
    static int truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        return real(file)->pMethods->xTruncate(real(file), size);
    }
    static int sync(sqlite3_file* file, int flags)
    {
        ++s_syncs;
        return real(file)->pMethods->xSync(real(file), flags);
    }
    static int fileSize(sqlite3_file* file, sqlite3_int64* size)
    {
        return real(file)->pMethods->xFileSize(real(file), size);
    }
    static int lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
    static int unlock(sqlite3_file* file, int level)
    {
        return real(file)->pMethods->xUnlock(real(file), level);
    }
    static int checkReservedLock(sqlite3_file* file, int* reserved)
    {
        return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
    }
    static int fileControl(sqlite3_file* file, int operation, void* argument)
    {
        return real(file)->pMethods->xFileControl(real(file), operation, argument);
    }
    static int sectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
    static int deviceCharacteristics(sqlite3_file* file)
    {
        return real(file)->pMethods->xDeviceCharacteristics(real(file));
    }
    static int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
    {
        return real(file)->pMethods->xShmMap(real(file), region, size, extend, memory);
    }
    static int shmLock(sqlite3_file* file, int offset, int count, int flags)
    {
        return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
    }
    static void shmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
    static int shmUnmap(sqlite3_file* file, int deleteFlag)
    {
        return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
    }
    static int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer)
    {
        return real(file)->pMethods->xFetch(real(file), offset, amount, pointer);
    }
    static int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer)
    {
        return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
    }

    // Version 3, as the system's own files: shared memory for the write-ahead log, memory maps.
    static inline const sqlite3_io_methods s_methods = {3, &close, &read, &write, &truncate, &sync, &fileSize,
        &lock, &unlock, &checkReservedLock, &fileControl, &sectorSize, &deviceCharacteristics, &shmMap,
        &shmLock, &shmBarrier, &shmUnmap, &fetch, &unfetch};
    static inline sqlite3_vfs* s_real = nullptr;
    static inline int s_syncs = 0;

    sqlite3_vfs m_vfs{};
};

} // namespace tarnwhistle::testing
