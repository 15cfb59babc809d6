CREATE TABLE class (pkey INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE subclass (fkey INTEGER, type INTEGER, name TEXT);
CREATE TABLE keys (fkey INTEGER, next_index INTEGER);
INSERT INTO class VALUES (2, 'vokTile'), (3, 'vokBroadcast'), (4, 'vokMap'), (5, 'vokCreature'),
                         (6, 'vokPortal'), (7, 'vokWidget'), (8, 'vokInventory'), (9, 'vokProperty'),
                         (11, 'vokClass');
INSERT INTO keys SELECT pkey, 1 FROM class;
