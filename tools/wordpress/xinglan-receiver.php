<?php
/*
 * 星澜采集器的 WordPress 接收文件
 *
 * 放在 WordPress 的根目录（wp-load.php 所在的目录；Debian 的 wordpress 包是
 * /usr/share/wordpress），在下面填上密钥，任务的发布地址写
 * http://你的站点/xinglan-receiver.php 。用浏览器打开这个地址，看到
 * “接收文件已就绪” 就说明放对了位置。
 *
 * 接收的 POST 字段（UTF-8，表单编码；任务的“发布网站编码”设为 utf-8）：
 *   key       密钥，必填，与下面的 $xinglan_key 相同
 *   title     标题，必填
 *   content   内容（HTML）
 *   category  分类名，可选；多个用逗号分隔，还没有的分类会新建
 *   tags      标签，可选；多个用逗号分隔
 *   status    可选：publish（默认，直接发布）、draft（草稿）、pending（待审）、private
 *
 * 回答是纯文本：发布了就是 “发布成功 id=文章编号”（任务的发布成功标志写 “发布成功”），
 * 否则是 “发布失败：” 加原因，HTTP 状态码也不是 200。
 *
 * 数据按 WordPress 的规矩先加反斜杠再交给 wp_insert_post，所以内容里的 “\” 原样保留。
 */

// 密钥：填一段别人猜不到的字母和数字，与任务发布数据里 key= 后面的相同。
// 留空时接收文件拒绝一切发布。
$xinglan_key = '';

// 以哪个用户的名义发布（登录名）；留空时用编号最小的管理员。
$xinglan_author = '';

require __DIR__ . '/wp-load.php';

function xinglan_answer($status, $text)
{
    status_header($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $text;
    exit;
}

// "a, b，c" -> ["a", "b", "c"]: commas of either width, blanks around names dropped.
function xinglan_names($text)
{
    $names = array();
    foreach (preg_split('/[,，]/u', $text) as $name) {
        $name = trim($name);
        if ($name !== '') {
            $names[] = $name;
        }
    }
    return $names;
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    xinglan_answer(200, $xinglan_key === ''
        ? '接收文件已就绪，但还没有设置密钥（编辑本文件的 $xinglan_key）'
        : '接收文件已就绪');
}

// WordPress adds slashes to every request value when it loads; take them off
// once here, and put them back right before wp_insert_post, which strips one
// level itself.
$data = wp_unslash($_POST);
$field = function ($name) use ($data) {
    return isset($data[$name]) && is_string($data[$name]) ? $data[$name] : '';
};

if ($xinglan_key === '') {
    xinglan_answer(403, '发布失败：接收文件里还没有设置密钥（$xinglan_key）');
}
if (!hash_equals($xinglan_key, $field('key'))) {
    xinglan_answer(403, '发布失败：密钥不对');
}
foreach (array('title', 'content', 'category', 'tags') as $name) {
    if (!preg_match('//u', $field($name))) {
        xinglan_answer(400, '发布失败：' . $name . ' 不是 UTF-8 文字，请把任务的发布网站编码设为 utf-8');
    }
}
$title = trim($field('title'));
if ($title === '') {
    xinglan_answer(400, '发布失败：标题为空');
}
$status = $field('status') === '' ? 'publish' : $field('status');
if (!in_array($status, array('publish', 'draft', 'pending', 'private'), true)) {
    xinglan_answer(400, '发布失败：status 只能是 publish、draft、pending 或 private');
}

if ($xinglan_author !== '') {
    $author = get_user_by('login', $xinglan_author);
} else {
    $admins = get_users(array('role' => 'administrator', 'orderby' => 'ID', 'order' => 'ASC', 'number' => 1));
    $author = $admins ? $admins[0] : false;
}
if (!$author) {
    xinglan_answer(500, '发布失败：找不到发布用户' . ($xinglan_author === '' ? '（没有管理员）' : ' ' . $xinglan_author));
}
// The post is checked against its author's rights (a user without
// unfiltered_html gets WordPress's HTML filter), as if written by hand.
wp_set_current_user($author->ID);

$categories = array();
foreach (xinglan_names($field('category')) as $name) {
    $term = term_exists($name, 'category');
    if (!$term) {
        $term = wp_insert_term($name, 'category');
    }
    if (is_wp_error($term)) {
        xinglan_answer(500, '发布失败：分类 ' . $name . ' 无法建立：' . $term->get_error_message());
    }
    $categories[] = (int) $term['term_id'];
}

$post = array(
    'post_type'    => 'post',
    'post_status'  => $status,
    'post_author'  => $author->ID,
    'post_title'   => $title,
    'post_content' => $field('content'),
    'tags_input'   => xinglan_names($field('tags')),
);
if ($categories) {
    $post['post_category'] = $categories;
}
$id = wp_insert_post(wp_slash($post), true);
if (is_wp_error($id)) {
    xinglan_answer(500, '发布失败：' . $id->get_error_message());
}
xinglan_answer(200, '发布成功 id=' . $id);
