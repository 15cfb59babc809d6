-- The registry of script classes: one row per native class (ids as the
-- scripts' vok...Type constants), the script subclasses of scripts/init.nut
-- (a class gets its ids only when it is recorded here and sits two levels
-- below a native class), and the next free subtype per native class.
CREATE TABLE class (pkey INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE subclass (fkey INTEGER NOT NULL, type INTEGER NOT NULL, name TEXT NOT NULL,
                       PRIMARY KEY (fkey, type));
CREATE TABLE keys (fkey INTEGER PRIMARY KEY, next_index INTEGER NOT NULL);

INSERT INTO class (pkey, name) VALUES
  (1, 'vokGraphic'), (2, 'vokTile'), (3, 'vokBroadcast'), (4, 'vokMap'),
  (5, 'vokCreature'), (6, 'vokPortal'), (7, 'vokWidget'), (8, 'vokInventory'),
  (9, 'vokProperty'), (10, 'vokSound'), (11, 'vokClass');
INSERT INTO subclass (fkey, type, name) VALUES
  (2, 1, 'Floor'), (2, 2, 'Wall'),
  (3, 1, 'Move'), (3, 2, 'Chat'),
  (4, 1, 'Town'),
  (5, 1, 'Guard');
INSERT INTO keys (fkey, next_index)
  SELECT pkey, 1 + (SELECT COUNT(*) FROM subclass WHERE subclass.fkey = class.pkey) FROM class;
