// One row of table jza (a task) and of table jzb (a content tag). Every value
// is GBK text; keys are their decimal text.
#pragma once

#include "text/text.hpp"

namespace xl {

struct TaskRecord {
  Text id;
  Text zjName, zjUrl, zjUrlStart, zjUrlEnd, zjUrlb, zjcharset, zjprefix, zjsuffix, zjposturl,
      zjpost, zjcharsetB, zjkeywords, zjposta, zjpostb, zjoka, zjokb, zjtime, zjHTML,
      zjkeywordsb, zjkeywordsc;
};

struct TagRecord {
  Text number;  // column 编号
  Text zjID;
  Text zjbName, zjbStartStr, zjbEndStr, zjbkg, zjbText, zjbtxt, zjbRUL, zjbtxta, zjbtxt1,
      zjbtxt2a, zjbtxt2b, zjbtxt3a, zjbtxt3b, zjbtxt4;
};

}  // namespace xl
