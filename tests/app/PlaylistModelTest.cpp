// The queue as a Qt table: what each cell shows, that it keeps in step with the queue, and what
// drags and drops do to the queue.
#include "PlaylistModel.h"
#include "PlaylistTestFiles.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFont>
#include <QMimeData>
#include <QPalette>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using Strings = std::vector<std::string>;

// Lengths are rounded to the nearest second before they are split into fields, so a carry can
// cross a minute or an hour: 59'499 ms stays 0:59, 59'500 ms gives 1:00 and 3'599'500 ms gives
// 1:00:00. Minutes get a leading zero only when hours stand before them. A negative length means
// unknown and gives an empty text.
TEST(FormatSongLength, MinutesAndSecondsRoundedAndHoursFromAnHourOn) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {-1, ""},
        {0, "0:00"},
        {499, "0:00"},
        {500, "0:01"},
        {59'499, "0:59"},
        {59'500, "1:00"},
        {61'000, "1:01"},
        {754'000, "12:34"},
        {3'599'000, "59:59"},
        {3'599'500, "1:00:00"},
        {3'725'000, "1:02:05"},
        {36'061'000, "10:01:01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSongLength(c.ms).toStdString(), c.text) << c.ms;
}

class PlaylistModelTest : public ::testing::Test {
protected:
    // The model already exists when the queue is filled, so it has to learn of these rows from the
    // queue's own change. The tester comes after that and watches what the test bodies do. In
    // Warning mode it reports through Qt's message log and does not stop the program.
    void SetUp() override {
        m_queue.ReplaceAll(Entries({"a", "b", "c", "d", "e"}));
        m_tester = std::make_unique<QAbstractItemModelTester>(
            &m_model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // An invalid value also turns into an empty string here, so a cell with no data and a cell
    // with empty text read the same.
    QString Cell(int row, int column, int role = Qt::DisplayRole) {
        return m_model.data(m_model.index(row, column), role).toString();
    }
    // The model's titles, read as a view reads them.
    Strings ModelTitles() {
        Strings titles;
        for (int row = 0; row < m_model.rowCount(); ++row)
            titles.push_back(Cell(row, PlaylistModel::kColumnTitle).toStdString());
        return titles;
    }
    // Passes every cell of each row, as a view with whole rows selected does: rows {0, 2} give
    // four indexes. mimeData therefore has to take a row once although it comes in twice. The
    // caller owns the result.
    std::unique_ptr<QMimeData> Drag(std::initializer_list<int> rows) {
        QModelIndexList indexes;
        for (int row : rows)
            for (int column = 0; column < m_model.columnCount(); ++column)
                indexes << m_model.index(row, column);
        return std::unique_ptr<QMimeData>(m_model.mimeData(indexes));
    }

    // The model refers to the queue and the tester to the model, so they are declared in this
    // order and destroyed in the reverse one.
    PlayQueue m_queue;
    PlaylistModel m_model{m_queue};
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(PlaylistModelTest, CellsShowTitleAndLengthTheCurrentBoldAndTheBrokenGreyedWithReason) {
    m_queue.ReplaceAll({Entry("/s/one.mid", 83'000), Entry("/s/two.mid"),
                        Entry("/s/three.mid", -1, "Can't open file. Not a Standard MIDI File.")});
    // ReplaceAll leaves row 0 current; moving to row 1 shows that bold belongs to the current song
    // and not to the first row.
    m_queue.SetCurrent(1);
    ASSERT_EQ(m_model.rowCount(), 3);
    ASSERT_EQ(m_model.columnCount(), 2);
    EXPECT_EQ(Cell(0, 0), "one.mid");
    EXPECT_EQ(Cell(0, 1), "1:23");
    EXPECT_EQ(Cell(1, 1), "") << "unknown length";
    EXPECT_EQ(m_model.headerData(0, Qt::Horizontal).toString(), "Title");
    EXPECT_EQ(m_model.headerData(1, Qt::Horizontal).toString(), "Length");

    for (int column = 0; column < 2; ++column) {
        EXPECT_FALSE(m_model.data(m_model.index(0, column), Qt::FontRole).value<QFont>().bold());
        EXPECT_TRUE(m_model.data(m_model.index(1, column), Qt::FontRole).value<QFont>().bold());
    }
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(m_model.data(m_model.index(2, 0), Qt::ForegroundRole).value<QColor>(), grey);
    // An invalid value leaves the colour to the view, so a playable song is drawn as ordinary
    // text.
    EXPECT_FALSE(m_model.data(m_model.index(0, 0), Qt::ForegroundRole).isValid());
    // A broken song's tooltip gives the reason, any other song's the full path, which the title
    // cell leaves out.
    EXPECT_EQ(Cell(2, 0, Qt::ToolTipRole), "Can't open file. Not a Standard MIDI File.");
    EXPECT_EQ(Cell(0, 0, Qt::ToolTipRole), "/s/one.mid");
}

TEST_F(PlaylistModelTest, BoldFollowsTheCurrentSongAndViewsHearOfBothRows) {
    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    m_queue.SetCurrent(3);
    std::set<int> rows;
    // Only the top row of each signal's range is collected, and the set folds repeats together.
    // Row 0 lost the bold and row 3 gained it.
    for (const auto& args : changed)
        rows.insert(args[0].toModelIndex().row());
    EXPECT_EQ(rows, (std::set<int>{0, 3}));
    EXPECT_FALSE(m_model.data(m_model.index(0, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(m_model.data(m_model.index(3, 0), Qt::FontRole).value<QFont>().bold());
    // The current song moves with a drag: still bold where it lands, and only there.
    m_queue.Move({3}, 0);
    EXPECT_TRUE(m_model.data(m_model.index(0, 0), Qt::FontRole).value<QFont>().bold());
    for (int row = 1; row < m_model.rowCount(); ++row)
        EXPECT_FALSE(m_model.data(m_model.index(row, 0), Qt::FontRole).value<QFont>().bold());
}

TEST_F(PlaylistModelTest, StaysInStepWithTheQueueThroughEveryKindOfChange) {
    // The tester checks each signal against the rows before and after; warnings fail the test.
    int warnings = 0;
    // Qt takes a plain function pointer as handler, so the lambda can't capture; it reaches the
    // local counter through this static pointer, which must be set before the handler goes in.
    static int* s_warnings = nullptr;
    s_warnings = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
            if (type != QtDebugMsg && type != QtInfoMsg) ++*s_warnings;
        });
    QPersistentModelIndex rowD = m_model.index(3, 0);

    m_queue.Insert(2, Entries({"x", "y"}));
    EXPECT_EQ(ModelTitles(), Titles(m_queue));
    m_queue.Insert(m_queue.Size(), Entries({"z"}));
    // The queue is a b x y c d e z here; taking out rows 0, 2, 3 and 6 leaves b c d z. The move of
    // rows 0 and 3 to row 2 then puts b and z before d: c b z d.
    m_queue.Remove({0, 2, 3, 6});
    EXPECT_EQ(ModelTitles(), Titles(m_queue));
    m_queue.Move({0, 3}, 2);
    EXPECT_EQ(ModelTitles(), Titles(m_queue));
    m_queue.Move({2}, 0);
    m_queue.SetLength(1, 5000);
    EXPECT_EQ(ModelTitles(), Titles(m_queue));
    EXPECT_EQ(rowD.data().toString().toStdString(), "d.mid") << "a persistent index follows";
    m_queue.SetShuffle(true);
    m_queue.Next();
    m_queue.Clear();
    EXPECT_EQ(m_model.rowCount(), 0);
    m_queue.ReplaceAll(Entries({"p", "q"}));
    EXPECT_EQ(ModelTitles(), (Strings{"p.mid", "q.mid"}));

    // The handler writes to a local of this test, so it has to go before the test ends. The checks
    // above are all EXPECT: an ASSERT that failed there would return with the handler still in
    // place.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 0);
}

TEST_F(PlaylistModelTest, DraggedRowsMoveInTheQueueToTheDropRow) {
    const struct {
        std::initializer_list<int> dragged;
        int row;    // where the view says it was dropped: between rows, or -1
        int onItem; // or on this row's cell (-1: none)
        Strings order;
    } cases[] = {
        {{0, 2}, 4, -1, {"b", "d", "a", "c", "e"}},
        {{4}, 0, -1, {"e", "a", "b", "c", "d"}},
        {{1, 3}, -1, -1, {"a", "c", "e", "b", "d"}}, // below the last row
        {{4, 0}, -1, 2, {"b", "a", "e", "c", "d"}},  // on a row: before it
    };
    // The drop row counts the rows as they were before the dragged ones left: a and c dropped at
    // row 4 land before e. Dragged rows keep their queue order, so {4, 0} dropped on c gives a, e
    // and not e, a.
    for (const auto& c : cases) {
        m_queue.ReplaceAll(Entries({"a", "b", "c", "d", "e"}));
        const auto mime = Drag(c.dragged);
        // Qt reports a drop on a cell as row -1 with that cell as parent, and a drop below the
        // last row as row -1 with an invalid parent.
        const QModelIndex parent = c.onItem >= 0 ? m_model.index(c.onItem, 0) : QModelIndex();
        EXPECT_TRUE(m_model.canDropMimeData(mime.get(), Qt::MoveAction, c.row, 0, parent));
        EXPECT_TRUE(m_model.dropMimeData(mime.get(), Qt::MoveAction, c.row, 0, parent));
        Strings expected;
        for (const std::string& name : c.order)
            expected.push_back(name + ".mid");
        EXPECT_EQ(Titles(m_queue), expected) << "drop at " << c.row << " on " << c.onItem;
        EXPECT_EQ(ModelTitles(), expected);
    }
}

TEST_F(PlaylistModelTest, RowsFromAnotherQueueAreNotTakenForOurs) {
    PlayQueue other;
    // Both queues hold the same songs, so only where the drag came from can tell them apart.
    other.ReplaceAll(Entries({"a", "b", "c", "d", "e"}));
    PlaylistModel otherModel(other);
    std::unique_ptr<QMimeData> mime(otherModel.mimeData({otherModel.index(0, 0)}));
    EXPECT_FALSE(m_model.dropMimeData(mime.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_EQ(Titles(m_queue), (Strings{"a.mid", "b.mid", "c.mid", "d.mid", "e.mid"}));
}

TEST_F(PlaylistModelTest, DroppedFilesAreAskedForAtTheDropRowAndNothingElseChanges) {
    QSignalSpy dropped(&m_model, &PlaylistModel::filesDropped);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/music/new song.mid"), QUrl("https://example.com/x.mid"),
                  QUrl::fromLocalFile("/music/list.m3u")});
    // The three drops cover a gap between rows, a cell and the empty space: they ask for row 2,
    // for row 4 whichever column was hit, and for -1.
    EXPECT_TRUE(m_model.dropMimeData(&mime, Qt::CopyAction, 2, 0, {}));
    EXPECT_TRUE(m_model.dropMimeData(&mime, Qt::CopyAction, -1, 0, m_model.index(4, 1)));
    EXPECT_TRUE(m_model.dropMimeData(&mime, Qt::CopyAction, -1, 0, {}));
    ASSERT_EQ(dropped.size(), 3);
    const QStringList files{"/music/new song.mid", "/music/list.m3u"};
    EXPECT_EQ(dropped[0][0].toInt(), 2);
    EXPECT_EQ(dropped[0][1].toStringList(), files) << "the web address is left out";
    EXPECT_EQ(dropped[1][0].toInt(), 4);
    EXPECT_EQ(dropped[2][0].toInt(), -1);
    EXPECT_EQ(m_queue.Size(), 5u) << "the owner inserts them, not the model";

    // With no local file left after the web address is dropped, the model refuses the drop and
    // sends no signal.
    QMimeData web;
    web.setUrls({QUrl("https://example.com/x.mid")});
    EXPECT_FALSE(m_model.dropMimeData(&web, Qt::CopyAction, 0, 0, {}));
    EXPECT_EQ(dropped.size(), 3);
}

} // namespace
