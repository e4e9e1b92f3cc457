/*
 * Tests the cache that reads pictures on its own threads and hands them to a view that keeps
 * asking. Calling picture() starts a read when needed and returns nothing until it is finished;
 * pictureLoaded then tells the view to ask again. A fake loader counts and delays reads, and a
 * fake strip plays the view, which lets tests watch the memory budget, repeated reads after
 * failures, and the dropping of pictures whose uploads have left the model's lists. Loaders and
 * counters are declared before the cache that uses them, so they outlive it.
 */
#include "menu/uploads/ReportedMedia.h"

#include "ModelFixture.h"
#include "platform/media/ImageFile.h"
#include "tests/support/Wait.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarvo::test {
namespace {

using menu::ReportedPictureCache;

constexpr qint64 kMiB = 1024 * 1024;

// Pictures of 1 MiB (512 x 512 at 4 bytes), made on the cache's threads; it counts its loads by
// path and the sizes asked, and can hold a path's load until released.
class FakeLoader {
public:
    ReportedPictureCache::Loader loader() {
        return [this](const QString& path, QSize maxSize) {
            {
                std::unique_lock lock(mutex_);
                // Counted before the wait, so a test can see that a held read has begun.
                ++loads_[path];
                sizes_.append(maxSize);
                // Waiting gives up the mutex, so other reads, the counters and release() go on
                // while this path is held.
                released_.wait(lock, [&] { return !held_.contains(path); });
            }
            // The size asked for is ignored: 512 x 512 x 4 bytes is exactly 1 MiB, which lets
            // tests state budgets as numbers of pictures.
            QImage image(512, 512, QImage::Format_RGB32);
            image.fill(Qt::gray);
            return image;
        };
    }
    int loads(const QString& path) {
        std::lock_guard lock(mutex_);
        return loads_.value(path);
    }
    int allLoads() {
        std::lock_guard lock(mutex_);
        int all = 0;
        for (const int count : std::as_const(loads_)) {
            all += count;
        }
        return all;
    }
    QList<QSize> sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    void hold(const QString& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const QString& path) {
        {
            std::lock_guard lock(mutex_);
            held_.remove(path);
        }
        // Wakes every waiting read, since several paths may be held; those still held go back to
        // waiting.
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    QHash<QString, int> loads_;
    QList<QSize> sizes_;
    QSet<QString> held_;
};

// What the strip does with the cache: it asks for every picture it shows, again whenever one
// arrives.
class FakeStrip {
public:
    FakeStrip(ReportedPictureCache& cache, QStringList shown) : cache_(cache), shown_(std::move(shown)) {
        // Connected before the first request, so no arrival is missed. The context object is the
        // last member and thus destroyed first, which ends the connection while the list of paths
        // still exists.
        QObject::connect(&cache_, &ReportedPictureCache::pictureLoaded, &context_, [this] { askAll(); });
        askAll();
    }
    void show(QStringList shown) {
        shown_ = std::move(shown);
        askAll();
    }
    // Asks through picture() like the strip itself, so a check also counts as a request and can
    // start a missing read.
    bool hasAll() {
        for (const QString& path : std::as_const(shown_)) {
            if (!cache_.picture(path, kSize)) {
                return false;
            }
        }
        return true;
    }

    static constexpr QSize kSize{230, 230};

private:
    void askAll() {
        for (const QString& path : std::as_const(shown_)) {
            cache_.picture(path, kSize);
        }
    }
    ReportedPictureCache& cache_;
    QStringList shown_;
    QObject context_;
};

// With room for three pictures, a, b and c fill the budget. Showing d and e leaves those two and
// one older picture. Showing all five then takes 5 MiB, over the budget, because what is in view
// is kept.
TEST(ReportedPictureCacheTest, KeepsItsBudgetButNeverDropsWhatIsInView) {
    FakeLoader loader;
    ReportedPictureCache cache(loader.loader(), 3 * kMiB);
    FakeStrip strip(cache, {"a", "b", "c"});
    ASSERT_TRUE(waitUntil([&] { return strip.hasAll(); }));
    EXPECT_EQ(cache.bytes(), 3 * kMiB);

    // Other pictures in view: the ones no longer shown make room for them.
    strip.show({"d", "e"});
    ASSERT_TRUE(waitUntil([&] { return strip.hasAll() && !cache.isLoading(); }));
    EXPECT_LE(cache.bytes(), 3 * kMiB);
    EXPECT_EQ(cache.count(), 3u);

    // More in view than the budget holds: all of them stay, each read once more at most, and the
    // strip does not set off reading without end.
    strip.show({"a", "b", "c", "d", "e"});
    ASSERT_TRUE(waitUntil([&] { return strip.hasAll() && !cache.isLoading(); }));
    EXPECT_EQ(cache.bytes(), 5 * kMiB);
    for (const QString path : {"a", "b", "c", "d", "e"}) {
        // A picture dropped for d and e has to be read a second time; a third read would mean that
        // pictures in view push each other out.
        EXPECT_LE(loader.loads(path), 2) << path.toStdString();
    }
    const int loads = loader.allLoads();
    EXPECT_TRUE(expectNothingWithin([&] { return loader.allLoads() != loads; }));
}

TEST(ReportedPictureCacheTest, AsksForTheSizeShownAndKeepsEachSizeApart) {
    FakeLoader loader;
    ReportedPictureCache cache(loader.loader());
    ASSERT_FALSE(cache.picture("a", {100, 100}));
    // Asked before the first read is collected, so a cache keyed by path alone would give one read
    // instead of two.
    ASSERT_FALSE(cache.picture("a", {200, 200}));
    ASSERT_TRUE(waitUntil([&] { return !cache.isLoading(); }));
    EXPECT_TRUE(cache.picture("a", {100, 100}));
    EXPECT_TRUE(cache.picture("a", {200, 200}));
    QList<QSize> sizes = loader.sizes();
    // The reads run on threads and may start in either order.
    std::sort(sizes.begin(), sizes.end(), [](QSize x, QSize y) { return x.width() < y.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{100, 100}, {200, 200}}));
}

QByteArray pngBytes() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A value holding a null image means that the read failed, while no value means that it isn't
// finished. Each case first waits for such a failure, then completes the file; the change to the
// file is what calls for a new read.
TEST(ReportedPictureCacheTest, AStillThatCouldNotBeReadGetsItsPictureOnceItsFileIsComplete) {
    const QByteArray png = pngBytes();
    struct Case {
        const char* name;
        std::optional<QByteArray> atFirstRead;  // none: no file yet
    };
    for (const Case& c :
         {Case{"missing", std::nullopt}, Case{"incomplete", png.left(png.size() / 2)}, Case{"empty", QByteArray()}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("shot.png"));
        if (c.atFirstRead) {
            ASSERT_TRUE(writeFile(path, *c.atFirstRead));
        }
        ReportedPictureCache cache(
            [](const QString& file, QSize maxSize) { return plat::loadImageFile(file, maxSize); });
        // Makes "not read yet" and "failed" look alike, which is why the wait below asks picture()
        // directly.
        const auto shown = [&] { return cache.picture(path, FakeStrip::kSize).value_or(QImage()); };
        ASSERT_TRUE(waitUntil([&] { return !cache.isLoading() && cache.picture(path, FakeStrip::kSize); }));
        ASSERT_TRUE(shown().isNull());

        ASSERT_TRUE(writeFile(path, png));
        // The repeated asking inside the wait is what leads the cache to look at the file again.
        EXPECT_TRUE(waitUntil([&] { return !shown().isNull(); }));
    }
}

TEST(ReportedPictureCacheTest, AFailedReadOfAnUnchangedFileStandsForItsLifetimeOnly) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(writeFile(path, pngBytes()));
    struct Case {
        const char* name;
        std::chrono::milliseconds failureLifetime;
        bool readAgain;
    };
    // The file doesn't change here, so only the age of the failure can bring a second read. A
    // lifetime of zero has run out by the next request; the default one outlasts the test.
    for (const Case& c : {Case{"within its lifetime", ReportedPictureCache::kFailureLifetime, false},
                          Case{"past its lifetime", std::chrono::milliseconds(0), true}}) {
        SCOPED_TRACE(c.name);
        // The first read fails for a passing reason; the file stays as it was.
        std::atomic<int> loads = 0;
        ReportedPictureCache cache(
            [&](const QString& file, QSize maxSize) {
                // Runs on the cache's threads, hence the atomic counter. The first call fails and
                // later ones read the real file.
                return ++loads == 1 ? QImage() : plat::loadImageFile(file, maxSize);
            },
            ReportedPictureCache::kBudgetBytes, nullptr, c.failureLifetime);
        const auto shown = [&] { return cache.picture(path, FakeStrip::kSize).value_or(QImage()); };
        ASSERT_TRUE(waitUntil([&] { return !cache.isLoading() && cache.picture(path, FakeStrip::kSize); }));
        ASSERT_TRUE(shown().isNull());
        if (c.readAgain) {
            EXPECT_TRUE(waitUntil([&] { return !shown().isNull(); }));
            EXPECT_EQ(loads, 2);
        } else {
            // Asked again and again, the file is looked at but not read.
            EXPECT_TRUE(expectNothingWithin([&] { return !shown().isNull() || loads != 1; }));
        }
    }
}

// GoogleTest wants one fixture class for a whole suite, so the test that needs a model can't share
// the name used with plain TEST above.
class ReportedPicturesOfTheModelTest : public ModelFixture {};

TEST_F(ReportedPicturesOfTheModelTest, ForgetsThePicturesOfUploadsGoneFromTheLists) {
    auto model = makeModel();
    for (const QString name : {"a.png", "b.png"}) {
        model->beginUpload(image(name), std::nullopt);
        model->completeUpload(name, link(name));
    }
    model->beginUpload(image("flying.png"), std::nullopt);
    FakeLoader loader;
    ReportedPictureCache cache(loader.loader());
    cache.follow(*model);
    FakeStrip strip(cache, {"a.png", "b.png", "flying.png"});
    ASSERT_TRUE(waitUntil([&] { return strip.hasAll() && !cache.isLoading(); }));
    EXPECT_EQ(cache.count(), 3u);

    // One upload leaves the recent list and the other moves from running to failed; both lose
    // their pictures, and b.png alone remains, at 1 MiB.
    model->removeRecent("a.png");
    model->failUpload("flying.png");
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.bytes(), kMiB);

    // A picture whose upload goes while it is read is not kept when it arrives.
    model->beginUpload(image("slow.png"), std::nullopt);
    // Held before the picture is asked for, so the read can't finish until the upload has failed.
    loader.hold("slow.png");
    std::atomic<int> delivered = 0;
    QObject::connect(&cache, &ReportedPictureCache::pictureLoaded, &cache, [&] { ++delivered; });
    ASSERT_FALSE(cache.picture("slow.png", FakeStrip::kSize));
    ASSERT_TRUE(waitUntil([&] { return loader.loads("slow.png") == 1; }));
    model->failUpload("slow.png");
    loader.release("slow.png");
    ASSERT_TRUE(waitUntil([&] { return !cache.isLoading(); }));
    EXPECT_EQ(cache.count(), 1u);
    // The late picture is not announced either, so a view isn't told to ask again for an upload
    // that is gone.
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace tarvo::test
