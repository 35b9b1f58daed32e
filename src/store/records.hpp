// One row of table jza (a task) and of table jzb (a content tag). Every value
// is GBK text; keys are their decimal text.
#pragma once

#include "text/text.hpp"

namespace xl {

struct TaskRecord {
  Text id;
  Text zjName, zjUrl, zjUrlStart, zjUrlEnd, zjUrlb, zjcharset, zjprefix, zjsuffix, zjposturl,
      zjpost, zjcharsetB, zjkeywords, zjposta, zjpostb, zjoka, zjokb, zjtime, zjHTML, zjkeywordsb,
      zjkeywordsc;
  // Columns newer than the rest; a database made before them gains them
  // empty when it is opened. zjheaders: extra request header lines ("Name:
  // value", CR LF between lines) for the login and publish requests.
  // zjloginpage "真": the login address is fetched (GET) before the login
  // POST. zjabsurl "真": relative href and src addresses in cut tag values
  // become absolute against the article's address. zjloginstop "真": after a
  // failed login the run publishes nothing.
  Text zjheaders, zjloginpage, zjabsurl, zjloginstop;

  bool operator==(const TaskRecord&) const = default;
};

struct TagRecord {
  Text number;  // column 编号
  Text zjID;
  Text zjbName, zjbStartStr, zjbEndStr, zjbkg, zjbText, zjbtxt, zjbRUL, zjbtxta, zjbtxt1, zjbtxt2a,
      zjbtxt2b, zjbtxt3a, zjbtxt3b, zjbtxt4;

  bool operator==(const TagRecord&) const = default;
};

// The text columns of each table, in table order, with the member that holds
// each. Keys (id, 编号) and the owner column zjID are integers and not listed.
struct TaskColumn {
  const char* name;
  Text TaskRecord::*field;
};
struct TagColumn {
  const char* name;
  Text TagRecord::*field;
};

inline constexpr TaskColumn kTaskColumns[] = {
    {"zjName", &TaskRecord::zjName},
    {"zjUrl", &TaskRecord::zjUrl},
    {"zjUrlStart", &TaskRecord::zjUrlStart},
    {"zjUrlEnd", &TaskRecord::zjUrlEnd},
    {"zjUrlb", &TaskRecord::zjUrlb},
    {"zjcharset", &TaskRecord::zjcharset},
    {"zjprefix", &TaskRecord::zjprefix},
    {"zjsuffix", &TaskRecord::zjsuffix},
    {"zjposturl", &TaskRecord::zjposturl},
    {"zjpost", &TaskRecord::zjpost},
    {"zjcharsetB", &TaskRecord::zjcharsetB},
    {"zjkeywords", &TaskRecord::zjkeywords},
    {"zjposta", &TaskRecord::zjposta},
    {"zjpostb", &TaskRecord::zjpostb},
    {"zjoka", &TaskRecord::zjoka},
    {"zjokb", &TaskRecord::zjokb},
    {"zjtime", &TaskRecord::zjtime},
    {"zjHTML", &TaskRecord::zjHTML},
    {"zjkeywordsb", &TaskRecord::zjkeywordsb},
    {"zjkeywordsc", &TaskRecord::zjkeywordsc},
    {"zjheaders", &TaskRecord::zjheaders},
    {"zjloginpage", &TaskRecord::zjloginpage},
    {"zjabsurl", &TaskRecord::zjabsurl},
    {"zjloginstop", &TaskRecord::zjloginstop},
};

inline constexpr TagColumn kTagColumns[] = {
    {"zjbName", &TagRecord::zjbName},     {"zjbStartStr", &TagRecord::zjbStartStr},
    {"zjbEndStr", &TagRecord::zjbEndStr}, {"zjbkg", &TagRecord::zjbkg},
    {"zjbText", &TagRecord::zjbText},     {"zjbtxt", &TagRecord::zjbtxt},
    {"zjbRUL", &TagRecord::zjbRUL},       {"zjbtxta", &TagRecord::zjbtxta},
    {"zjbtxt1", &TagRecord::zjbtxt1},     {"zjbtxt2a", &TagRecord::zjbtxt2a},
    {"zjbtxt2b", &TagRecord::zjbtxt2b},   {"zjbtxt3a", &TagRecord::zjbtxt3a},
    {"zjbtxt3b", &TagRecord::zjbtxt3b},   {"zjbtxt4", &TagRecord::zjbtxt4},
};

}  // namespace xl
