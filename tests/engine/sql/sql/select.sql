-- SELECT: select lists, DISTINCT, TOP, joins, grouping, ordering, set
-- operations and INTO. Two small tables: employees and departments.

CREATE TABLE dept (id INTEGER, dname VARCHAR(10), PRIMARY KEY (id))
-- ok

CREATE TABLE emp (id INTEGER, name VARCHAR(10), dept INTEGER, sal INTEGER)
-- ok

INSERT INTO dept VALUES (10, 'sales'), (20, 'ops'), (40, 'idle')
-- rows affected: 3

INSERT INTO emp VALUES (1, 'ann', 10, 100), (2, 'bob', 20, 200), (3, 'cid', 10, NULL),
  (4, 'dan', NULL, 100), (5, 'bob', 30, 300)
-- rows affected: 5

SELECT * FROM dept ORDER BY id
-- columns: id|dname
-- rows:
10|sales
20|ops
40|idle

-- NULL never equals, never differs, never compares.
SELECT id FROM emp WHERE sal <> 100
-- rows unordered:
2
5

SELECT id FROM emp WHERE sal IS NULL OR dept IS NULL
-- rows unordered:
3
4

SELECT id FROM emp WHERE id > 100
-- no rows

-- Computed columns, aliases and repeated columns.
SELECT id * 2 AS twice, name || '!' AS shout, sal + 1 FROM emp WHERE id < 4 ORDER BY 1
-- rows:
2|ann!|101
4|bob!|201
6|cid!|NULL

SELECT name, name, name AS n FROM emp WHERE id = 1
-- columns: name|name_1|n
-- rows:
ann|ann|ann

-- DISTINCT keeps one of each; NULLs count as equal there.
SELECT DISTINCT name FROM emp ORDER BY name
-- rows:
ann
bob
cid
dan

SELECT DISTINCT sal FROM emp
-- rows unordered:
100
200
300
NULL

SELECT ALL sal FROM emp WHERE sal = 100
-- rows:
100
100

-- TOP n and TOP n, m (m is the first row, counted from 1).
SELECT TOP 2 id FROM emp ORDER BY id DESC
-- rows:
5
4

SELECT TOP 2, 3 id FROM emp ORDER BY id
-- rows:
3
4

SELECT TOP 3, 5 id FROM emp ORDER BY id
-- rows:
5

SELECT TOP 0 id FROM emp
-- no rows

SELECT DISTINCT TOP 2 name FROM emp ORDER BY name
-- rows:
ann
bob

-- ORDER BY a name, a number, an alias, a qualified name; NULL first.
SELECT id, sal FROM emp ORDER BY sal, id
-- rows:
3|NULL
1|100
4|100
2|200
5|300

SELECT id, name FROM emp ORDER BY 2 DESC, 1
-- rows:
4|dan
3|cid
2|bob
5|bob
1|ann

SELECT id AS k FROM emp e ORDER BY e.id DESC
-- rows:
5
4
3
2
1

-- Joins: by WHERE, ON, USING, NATURAL, the outer kinds and CROSS.
SELECT e.id, d.dname FROM emp e, dept d WHERE e.dept = d.id ORDER BY e.id
-- rows:
1|sales
2|ops
3|sales

SELECT e.id, d.dname FROM emp e INNER JOIN dept d ON e.dept = d.id AND d.dname = 'sales' ORDER BY 1
-- rows:
1|sales
3|sales

SELECT e.id, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.id ORDER BY 1
-- rows:
1|sales
2|ops
3|sales
4|NULL
5|NULL

SELECT e.id, d.dname FROM emp e RIGHT JOIN dept d ON e.dept = d.id
-- rows unordered:
1|sales
3|sales
2|ops
NULL|idle

SELECT e.id, d.id FROM emp e FULL JOIN dept d ON e.dept = d.id
-- rows unordered:
1|10
2|20
3|10
4|NULL
5|NULL
NULL|40

-- A LEFT JOIN keeps its whole ON condition: rows without a match stay.
SELECT e.id, d.dname FROM emp e LEFT JOIN dept d ON e.dept = d.id AND d.dname = 'ops' ORDER BY 1
-- rows:
1|NULL
2|ops
3|NULL
4|NULL
5|NULL

CREATE TABLE boss (dept INTEGER, boss VARCHAR(10))
-- ok

INSERT INTO boss VALUES (10, 'zed'), (20, 'yan')
-- rows affected: 2

SELECT e.id, b.boss FROM emp e JOIN boss b USING (dept) ORDER BY 1
-- rows:
1|zed
2|yan
3|zed

SELECT id, boss FROM emp NATURAL JOIN boss ORDER BY id
-- rows:
1|zed
2|yan
3|zed

SELECT COUNT(*) FROM emp CROSS JOIN dept
-- rows:
15

SELECT COUNT(*) FROM emp, dept
-- rows:
15

-- A derived table, and a join written in parentheses.
SELECT x.n FROM (SELECT name AS n FROM emp WHERE sal > 100) x ORDER BY x.n
-- rows:
bob
bob

SELECT COUNT(*) FROM (emp e JOIN dept d ON e.dept = d.id)
-- rows:
3

-- Grouping: aggregates, GROUP BY, HAVING; an aggregate alone groups.
SELECT COUNT(*), COUNT(sal), SUM(sal), MIN(sal), MAX(sal) FROM emp
-- rows:
5|4|700|100|300

SELECT AVG(sal) FROM emp
-- rows:
175

SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept ORDER BY dept
-- rows:
NULL|1
10|2
20|1
30|1

SELECT name, COUNT(*) FROM emp GROUP BY name HAVING COUNT(*) > 1
-- rows:
bob|2

SELECT COUNT(*) FROM emp WHERE id > 100
-- rows:
0

-- Set operations: UNION removes duplicates, UNION ALL keeps them,
-- INTERSECT binds tighter, EXCEPT and MINUS are one operation.
SELECT dept FROM emp UNION SELECT id FROM dept ORDER BY 1
-- rows:
NULL
10
20
30
40

SELECT dept FROM emp WHERE dept = 10 UNION ALL SELECT id FROM dept WHERE id = 10
-- rows:
10
10
10

SELECT id FROM dept EXCEPT SELECT dept FROM emp
-- rows:
40

SELECT id FROM dept MINUS SELECT dept FROM emp
-- rows:
40

SELECT id FROM dept INTERSECT SELECT dept FROM emp ORDER BY 1
-- rows:
10
20

SELECT id FROM dept WHERE id = 40 UNION SELECT id FROM dept INTERSECT SELECT dept FROM emp ORDER BY 1
-- rows:
10
20
40

(SELECT id FROM dept) UNION (SELECT dept FROM boss) ORDER BY 1 DESC
-- rows:
40
20
10

-- CORRESPONDING matches the columns by name; BY picks them.
SELECT id, dname FROM dept WHERE id = 10 UNION CORRESPONDING SELECT dname, id FROM dept WHERE id = 20 ORDER BY id
-- rows:
10|sales
20|ops

SELECT id, dname FROM dept UNION CORRESPONDING BY (id) SELECT dept AS id, boss FROM boss ORDER BY 1
-- columns: id
-- rows:
10
20
40

-- INTO a stored table and INTO MEMORY.
SELECT id, name INTO rich FROM emp WHERE sal >= 200
-- ok

SELECT * FROM rich ORDER BY id
-- columns: id|name
-- rows:
2|bob
5|bob

SELECT dname INTO MEMORY names FROM dept WHERE id > 10
-- ok

SELECT * FROM MEMORY names ORDER BY dname
-- rows:
idle
ops

SELECT * INTO both FROM (SELECT id FROM dept UNION SELECT dept FROM boss)
-- ok

SELECT COUNT(*) FROM both
-- rows:
3

-- A script returns the last statement's result.
INSERT INTO boss VALUES (40, 'xia'); SELECT boss FROM boss WHERE dept = 40
-- rows:
xia
